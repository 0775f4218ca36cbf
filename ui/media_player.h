// The media player's buttons: Play, Pause and Stop in a row. The control plays nothing itself: a
// press asks for play, pause or stop (the window passes the request on to the review session), and
// the buttons that answer follow the mode the window tells it, whoever changed that mode.
#pragma once

#include <QFlags>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <stdexcept>

namespace recplay {

// A device error, with the text the window shows in its error box.
class EMCIDeviceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class TMPBtnType { btPlay = 0x1, btPause = 0x2, btStop = 0x4 };
Q_DECLARE_FLAGS(TButtonSet, TMPBtnType)
Q_DECLARE_OPERATORS_FOR_FLAGS(TButtonSet)

enum class TMPModes { mpNotReady, mpStopped, mpPlaying, mpPaused };

class TMediaPlayer : public QWidget {
    Q_OBJECT
public:
    explicit TMediaPlayer(QWidget* parent = nullptr);

    // What plays now: the buttons that answer follow it.
    TMPModes Mode() const { return mode_; }
    void SetMode(TMPModes mode);

    // The stored enabled set. Kept for the window's handlers; what a button does, from the mouse or
    // the keyboard, follows ActiveButtons() alone.
    TButtonSet EnabledButtons() const { return enabledButtons_; }
    void SetEnabledButtons(TButtonSet buttons) { enabledButtons_ = buttons; }
    // Which of the drawn buttons currently answer the mouse: playing, Pause and Stop; paused, all
    // three; stopped, Play; nothing open, none.
    TButtonSet ActiveButtons() const;
    // Where a drawn button lies within the control (the width is shared out among the three).
    QRect ButtonRect(TMPBtnType button) const;

    QSize sizeHint() const override;

signals:
    void PlayRequested();
    // Pause pauses a play and resumes a pause, as the button of that name does.
    void PauseRequested();
    void StopRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Left/Right (Home/End) move the focus among the buttons; Space or Enter presses the focused one
    // when it is not grey.
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Activate(int index);
    int ButtonAt(QPoint point) const;

    TMPModes mode_ = TMPModes::mpNotReady;
    TButtonSet enabledButtons_;
    int focusedButton_ = 0;
    int pressedButton_ = -1;
};

}  // namespace recplay

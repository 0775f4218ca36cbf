// The media player the window plays recordings with: a row of Play, Pause and Stop buttons over the
// playback engine. Its operations and their errors follow the media player control that the window
// was designed around; its buttons follow the engine's state, whoever changed it. Positions and
// lengths are in milliseconds.
#pragma once

#include <QFlags>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>
#include <memory>
#include <stdexcept>

#include "player/playback_engine.h"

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
    ~TMediaPlayer() override;  // closes an open file

    // Names the file for the next Open(); never raises.
    QString FileName() const;
    void SetFileName(const QString& path);

    // Closes a file that is still open, then opens FileName(); stopped at 0 afterwards. `available`
    // is for a file still being written (PlaybackEngine::Open). Throws EMCIDeviceError with the
    // reason when the file cannot be opened.
    void Open(PlaybackEngine::SamplesAvailable available = {});
    // With no file open, nothing; otherwise stops and releases the file. Never raises.
    void Close();
    // Starts playing from the position (from 0 when at the end) and returns at once.
    // Throws EMCIDeviceError("No MCI device open") when no file is open. Errors of the sound
    // output are not raised: with no output device the player stays where it was and SoundProblem
    // says why.
    void Play();
    // Playing: pauses. Paused: resumes. Otherwise nothing. Throws "No MCI device open" with no file.
    void Pause();
    // Stops, keeping the position. Throws "No MCI device open" with no file.
    void Stop();

    // The position of what is being heard, in milliseconds; 0 with no file open. Never raises.
    qint64 Position() const;
    // Seeks, within 0..Length(). A playing device plays on from there; a paused or stopped one
    // stays so, and the next Play (or the Pause that resumes) starts there. Throws "No MCI device
    // open" with no file open.
    void SetPosition(qint64 milliseconds);
    // The open file's length in milliseconds; throws "No MCI device open" with no file open.
    qint64 Length() const;

    TMPModes Mode() const;
    bool IsOpen() const;

    // The engine underneath, for what the control does not offer (volume).
    PlaybackEngine& Engine();

    // The stored enabled set. Kept for the window's handlers; what a button does, from the mouse or
    // the keyboard, follows ActiveButtons() alone.
    TButtonSet EnabledButtons() const;
    void SetEnabledButtons(TButtonSet buttons);
    // Which of the drawn buttons currently answer the mouse: playing, Pause and Stop; paused, all
    // three; stopped, Play; closed, none.
    TButtonSet ActiveButtons() const;
    // Where a drawn button lies within the control (the width is shared out among the three).
    QRect ButtonRect(TMPBtnType button) const;

    QSize sizeHint() const override;

signals:
    // The mode changed: opened, played, paused, stopped (also at the end of play), closed.
    void ModeChanged(recplay::TMPModes mode);
    // The sound output went away during play, or Play found none; `reason` is for the user.
    void SoundProblem(const QString& reason);

protected:
    // The buttons act through Play, Pause and Stop; an EMCIDeviceError they raise (Space on a
    // button with no file open) leaves the event handler for the application's notify().
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // Left/Right (Home/End) move the focus among the buttons; Space or Enter presses the focused one when it
    // is not grey.
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace recplay

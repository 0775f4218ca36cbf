// unAvoTrackBar: the seek bar. A horizontal track bar that reports every change at once (OnChange)
// and, on top, at most one time-stepped notification per TimingStep (OnTimeChanged), brought
// forward when the mouse is released; its mouse events are open to the form.
#pragma once

#include <QSlider>
#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "ui/controls.h"

namespace recplay {

class TAvoTrackBar;

using TTimeChanged = std::function<void(QObject* sender)>;
using TMouseEvent =
    std::function<void(QObject* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)>;

class TAvoTrackBar : public QSlider {
    Q_OBJECT
public:
    explicit TAvoTrackBar(QWidget* owner = nullptr);
    ~TAvoTrackBar() override;

    // The countdown; enabled exactly while a notification is pending.
    TTimer* Timer = nullptr;

    unsigned TimingStep() const { return step_; }
    void SetTimingStep(unsigned milliseconds);

    const TTimeChanged& OnTimeChanged() const { return onTimeChanged_; }
    void SetOnTimeChanged(TTimeChanged handler) { onTimeChanged_ = std::move(handler); }
    void SetOnChange(TNotifyEvent handler) { onChange_ = std::move(handler); }
    void SetOnMouseDown(TMouseEvent handler) { onMouseDown_ = std::move(handler); }
    void SetOnMouseUp(TMouseEvent handler) { onMouseUp_ = std::move(handler); }

    // The track bar's properties under the names the form uses.
    int Min() const { return minimum(); }
    void SetMin(int value) { setMinimum(value); }
    int Max() const { return maximum(); }
    void SetMax(int value) { setMaximum(value); }
    int Position() const { return value(); }
    void SetPosition(int value) { setValue(value); }
    int LineSize() const { return singleStep(); }
    int PageSize() const { return pageStep(); }

    // The countdown's OnTimer handler; also run by MouseUp. Sender is not used.
    void TimerTimer(QObject* sender);

    // Where the talking is, in the bar's units ([from, to) each), drawn as a band under the channel
    // so that a click can go straight to it. Added to as the recording's analysis finds more.
    void AddSpeech(int from, int to);
    void ClearSpeech();
    const std::vector<std::pair<int, int>>& Speech() const { return speech_; }

    // The reviewer's marks, in the bar's units, drawn as small triangles above the channel.
    void SetMarks(std::vector<int> marks);
    const std::vector<int>& Marks() const { return marks_; }
    // The A-B loop as a shaded span over the channel; A alone (both ends equal) as a line. None:
    // no loop.
    void SetLoopSpan(std::optional<std::pair<int, int>> span);
    const std::optional<std::pair<int, int>>& LoopSpan() const { return loopSpan_; }

protected:
    // Runs on every change of the position and on the scroll report that ends a mouse interaction;
    // arms the countdown, then fires OnChange.
    virtual void Changed();
    // A tenth of a second a pixel, in the bar's units (milliseconds).
    static constexpr int kFineUnitsPerPixel = 100;

    // Runs when a mouse button is released over the bar or while it holds the mouse; fires a pending
    // notification at once, then OnMouseUp.
    virtual void MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y);

    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    // With Shift held, a drag moves the thumb kFineUnitsPerPixel a pixel from where Shift took it,
    // however long the recording: on an hour's call a pixel of the bar is five seconds, and the
    // reviewer still places the position to the second.
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    std::vector<std::pair<int, int>> speech_;  // drawn under the channel
    std::vector<int> marks_;                   // drawn above it
    std::optional<std::pair<int, int>> loopSpan_;
    void UpdateTicks();
    // Moves the thumb so that its centre lies under `x`, as far as the range allows.
    void JumpTo(int x);
    // Ends the press that began on the bar: the thumb lets go, and the form hears of the release.
    void EndPress(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint at);
    // Runs one of the form's handlers. During a press a failure is held back until the press ends.
    template <class Handler>
    void Fire(Handler&& handler) noexcept;

    static constexpr int Frequency = 1;  // a tick per unit where there is room for it
    struct FineAnchor {
        int x;      // where the pointer was when the fine drag began
        int value;  // and the thumb
    };
    std::optional<FineAnchor> fineAnchor_;
    unsigned step_ = 500;
    TTimeChanged onTimeChanged_;
    TNotifyEvent onChange_;
    TMouseEvent onMouseDown_;
    TMouseEvent onMouseUp_;
    Qt::MouseButton pressedWith_ = Qt::NoButton;  // the button that began the current press, if any
    Qt::MouseButtons held_;                       // buttons down since that press began
    std::exception_ptr pressError_;               // the first failure during the current press
    bool ending_ = false;                         // EndPress is running
};

}  // namespace recplay

#include "ui/avo_track_bar.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>

#include "ui/application.h"

namespace recplay {

TAvoTrackBar::TAvoTrackBar(QWidget* owner) : QSlider(Qt::Horizontal, owner) {
    // The platform's track-bar defaults.
    setRange(0, 10);
    setValue(0);
    setSingleStep(1);
    setPageStep(2);
    setTickPosition(QSlider::TicksBelow);
    UpdateTicks();
    setTracking(true);

    Timer = new TTimer(this);
    Timer->SetOnTimer([this](QObject* sender) { TimerTimer(sender); });
    Timer->SetEnabled(false);
    step_ = 500;
    Timer->SetInterval(500);
}

TAvoTrackBar::~TAvoTrackBar() {
    // Destruction drops a pending notification without firing it.
    delete Timer;
    Timer = nullptr;
}

void TAvoTrackBar::SetTimingStep(unsigned milliseconds) {
    step_ = milliseconds;
    Timer->SetInterval(milliseconds);
    if (Timer->Enabled()) {
        // A pending countdown starts afresh with the new step.
        Timer->SetEnabled(false);
        Timer->SetEnabled(true);
    }
}

void TAvoTrackBar::Changed() {
    // A running countdown is not restarted, so a stream of changes still yields a notification
    // once per step.
    if (!Timer->Enabled())
        Timer->SetEnabled(true);
    if (onChange_)
        RunGuarded([this] { onChange_(this); });
}

void TAvoTrackBar::TimerTimer(QObject*) {
    // The countdown still counts as armed while the handler runs: a change it makes arms nothing.
    if (onTimeChanged_)
        RunGuarded([this] { onTimeChanged_(this); });
    Timer->SetEnabled(false);
}

void TAvoTrackBar::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
    if (Timer->Enabled())
        TimerTimer(this);
    if (onMouseUp_)
        RunGuarded([&] { onMouseUp_(this, button, shift, x, y); });
}

void TAvoTrackBar::UpdateTicks() {
    // A tick for every unit, as the platform draws, until they would crowd into one another: a bar
    // over a recording in milliseconds would otherwise draw hundreds of thousands of lines per paint.
    const qint64 range = qint64{maximum()} - minimum();
    const qint64 room = std::max(1, width() / 3);
    setTickInterval(static_cast<int>(std::max<qint64>(Frequency, (range + room - 1) / room)));
}

void TAvoTrackBar::resizeEvent(QResizeEvent* event) {
    QSlider::resizeEvent(event);
    UpdateTicks();
}

void TAvoTrackBar::sliderChange(SliderChange change) {
    QSlider::sliderChange(change);
    if (change == SliderRangeChange)
        UpdateTicks();
    if (Timer == nullptr)
        return;
    // Only a position that actually moved arrives here: assigning the same one reports nothing,
    // and a range that pushes the position moves it.
    if (change == SliderValueChange)
        Changed();
}

void TAvoTrackBar::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    held_ |= event->button();
    if (event->button() == Qt::LeftButton) {
        // The bar acts on the press first (a click beside the thumb moves it a page), and only then
        // does the form hear of the press. The whole height of the bar answers, not only the
        // groove's few pixels.
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        const QPointF local(event->position().x(), handle.center().y());
        QMouseEvent onGroove(event->type(), local, mapToGlobal(local), event->button(), event->buttons(),
                             event->modifiers(), event->pointingDevice());
        onGroove.setTimestamp(event->timestamp());
        QSlider::mousePressEvent(&onGroove);
        leftHeld_ = true;
    }
    event->accept();
    if (onMouseDown_)
        RunGuarded([&] { onMouseDown_(this, event->button(), event->modifiers(), at.x(), at.y()); });
}

void TAvoTrackBar::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const Qt::MouseButton button = event->button();
    const bool wasHeld = held_.testFlag(button);
    held_ &= ~Qt::MouseButtons(button);
    event->accept();
    if (button == Qt::LeftButton) {
        QSlider::mouseReleaseEvent(event);
        if (leftHeld_) {
            leftHeld_ = false;
            // The scroll report that ends the interaction, even when the position stayed.
            Changed();
        }
        MouseUp(button, event->modifiers(), at.x(), at.y());
        return;
    }
    // Only the left button captures the mouse: another button counts only when released over the
    // bar after being pressed on it.
    if (wasHeld && rect().contains(at))
        MouseUp(button, event->modifiers(), at.x(), at.y());
}

}  // namespace recplay

#include "ui/avo_track_bar.h"

#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <algorithm>
#include <limits>
#include <utility>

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

template <class Handler>
void TAvoTrackBar::Fire(Handler&& handler) noexcept {
    if (pressedWith_ == Qt::NoButton) {
        RunGuarded(std::forward<Handler>(handler));
        return;
    }
    // A box in the middle of a press would take the mouse from the bar and leave the press without
    // its end; and a press with its release is one action, worth one box at most.
    try {
        std::forward<Handler>(handler)();
    } catch (...) {
        if (!pressError_)
            pressError_ = std::current_exception();
    }
}

void TAvoTrackBar::Changed() {
    // A running countdown is not restarted, so a stream of changes still yields a notification
    // once per step.
    if (!Timer->Enabled())
        Timer->SetEnabled(true);
    if (onChange_)
        Fire([this] { onChange_(this); });
}

void TAvoTrackBar::TimerTimer(QObject*) {
    // The countdown still counts as armed while the handler runs: a change it makes arms nothing.
    if (onTimeChanged_)
        Fire([this] { onTimeChanged_(this); });
    Timer->SetEnabled(false);
}

void TAvoTrackBar::MouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y) {
    if (Timer->Enabled())
        TimerTimer(this);
    if (onMouseUp_)
        Fire([&] { onMouseUp_(this, button, shift, x, y); });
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

void TAvoTrackBar::AddSpeech(int from, int to) {
    if (to <= from)
        return;
    speech_.emplace_back(from, to);
    update();
}

void TAvoTrackBar::ClearSpeech() {
    if (speech_.empty())
        return;
    speech_.clear();
    update();
}

void TAvoTrackBar::SetMarks(std::vector<int> marks) {
    if (marks == marks_)
        return;
    marks_ = std::move(marks);
    update();
}

void TAvoTrackBar::SetLoopSpan(std::optional<std::pair<int, int>> span) {
    if (span == loopSpan_)
        return;
    loopSpan_ = span;
    update();
}

void TAvoTrackBar::paintEvent(QPaintEvent* event) {
    QSlider::paintEvent(event);
    if ((speech_.empty() && marks_.empty() && !loopSpan_) || maximum() <= minimum())
        return;
    // Mapped as the thumb's centre is (JumpTo), so a click on the band lands on the talking. The
    // colours are the theme's roles, which stand out on light and dark themes alike.
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const int span = groove.right() - handle.width() + 1 - groove.x();
    const int left = groove.x() + (handle.center().x() - handle.x());
    const auto xOf = [&](int value) {
        return left + QStyle::sliderPositionFromValue(minimum(), maximum(), std::clamp(value, minimum(), maximum()),
                                                      span, option.upsideDown);
    };
    const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
    QPainter painter(this);
    if (loopSpan_) {
        // Over the channel, translucent, so that the thumb and the speech band show through it.
        QColor shade = palette().color(group, QPalette::Highlight);
        shade.setAlpha(110);
        const int x1 = xOf(std::min(loopSpan_->first, loopSpan_->second));
        const int x2 = std::max(xOf(std::max(loopSpan_->first, loopSpan_->second)), x1 + 2);
        const int top = std::max(0, groove.center().y() - 6);
        painter.fillRect(QRect(x1, top, x2 - x1, std::min(height(), groove.center().y() + 5) - top), shade);
        shade.setAlpha(255);
        painter.fillRect(QRect(x1, top, 1, groove.center().y() + 5 - top), shade);
        painter.fillRect(QRect(x2 - 1, top, 1, groove.center().y() + 5 - top), shade);
    }
    QColor colour = palette().color(group, QPalette::Highlight);
    colour.setAlpha(200);
    const int bandTop = std::min(height() - 3, groove.center().y() + 5);
    // A long call has tens of thousands of segments on a few hundred pixels: those that meet on the
    // screen are drawn as one, so that a repaint stays cheap however long the call.
    int runFrom = 0, runTo = -1;
    for (const auto& [from, to] : speech_) {
        const int x1 = xOf(from), x2 = std::max(xOf(to), x1 + 1);  // a short word is a pixel, not nothing
        if (x1 <= runTo) {
            runTo = std::max(runTo, x2);
            continue;
        }
        if (runTo > runFrom)
            painter.fillRect(QRect(runFrom, bandTop, runTo - runFrom, 3), colour);
        runFrom = x1;
        runTo = x2;
    }
    if (runTo > runFrom)
        painter.fillRect(QRect(runFrom, bandTop, runTo - runFrom, 3), colour);
    if (!marks_.empty()) {
        // A flag in the text's colour, the one drawn to be read on the window's background
        // whichever the theme: a triangle above the channel and its staff down across it.
        const QColor ink = palette().color(group, QPalette::WindowText);
        const int foot = std::min(height() - 1, groove.bottom());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        // Marks closer than a pixel are one flag: a call with a great many marks draws only as
        // many flags as the bar has pixels.
        int drawn = std::numeric_limits<int>::min();
        for (const int mark : marks_) {
            const int x = xOf(mark);
            if (x == drawn)
                continue;
            drawn = x;
            painter.fillRect(QRect(x, 0, 1, foot + 1), ink);
            const QPointF triangle[3] = {{x - 3.5, 0.0}, {x + 4.5, 0.0}, {x + 0.5, 5.0}};
            painter.drawPolygon(triangle, 3);
        }
    }
}

void TAvoTrackBar::JumpTo(int x) {
    // The slider's own mapping from a pixel to a value, with the thumb's centre as the reference.
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const int span = groove.right() - handle.width() + 1 - groove.x();
    const int offset = x - (handle.center().x() - handle.x()) - groove.x();
    setSliderPosition(QStyle::sliderValueFromPosition(minimum(), maximum(), offset, span, option.upsideDown));
}

void TAvoTrackBar::mousePressEvent(QMouseEvent* event) {
    event->accept();
    const QPoint at = event->position().toPoint();
    // A button that went up unseen (the mouse was taken away mid-press) ended that press.
    if (pressedWith_ != Qt::NoButton && (held_ & ~event->buttons()) != Qt::NoButton)
        EndPress(pressedWith_, event->modifiers(), at);
    if (pressedWith_ != Qt::NoButton) {
        // Another button during a press joins it: the press ends when the last one goes up.
        held_ |= event->button();
        return;
    }
    pressedWith_ = event->button();
    held_ = event->button();
    if (event->button() == Qt::LeftButton) {
        // The bar acts on the press first and only then does the form hear of it: a press on the
        // channel brings the thumb to the place pressed, and the thumb is then held there to be
        // dragged. The whole height of the bar answers, not only the groove's few pixels.
        QStyleOptionSlider option;
        initStyleOption(&option);
        QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        if (at.x() < handle.left() || at.x() > handle.right()) {
            JumpTo(at.x());
            initStyleOption(&option);
            handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        }
        // Past either end of the groove the thumb stops short of the mouse; it is taken by its centre.
        const int x = at.x() >= handle.left() && at.x() <= handle.right() ? at.x() : handle.center().x();
        const QPointF onThumb(x, handle.center().y());
        QMouseEvent press(event->type(), onThumb, mapToGlobal(onThumb), event->button(), event->buttons(),
                          event->modifiers(), event->pointingDevice());
        press.setTimestamp(event->timestamp());
        QSlider::mousePressEvent(&press);
    }
    if (onMouseDown_)
        Fire([&] { onMouseDown_(this, event->button(), event->modifiers(), at.x(), at.y()); });
}

void TAvoTrackBar::mouseMoveEvent(QMouseEvent* event) {
    if (!isSliderDown() || !event->modifiers().testFlag(Qt::ShiftModifier)) {
        fineAnchor_.reset();
        QSlider::mouseMoveEvent(event);
        return;
    }
    event->accept();
    const int x = event->position().toPoint().x();
    if (!fineAnchor_)
        fineAnchor_ = FineAnchor{x, sliderPosition()};
    const qint64 target = fineAnchor_->value + static_cast<qint64>(x - fineAnchor_->x) * kFineUnitsPerPixel;
    setSliderPosition(static_cast<int>(std::clamp<qint64>(target, minimum(), maximum())));
}

void TAvoTrackBar::mouseReleaseEvent(QMouseEvent* event) {
    fineAnchor_.reset();
    event->accept();
    // The bar holds the mouse from the press on, so every release reaches it, over the bar or not.
    held_ &= event->buttons();
    if (pressedWith_ == Qt::NoButton || held_ != Qt::NoButton)
        return;
    EndPress(event->button(), event->modifiers(), event->position().toPoint());
}

void TAvoTrackBar::EndPress(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint at) {
    // What the release runs may take the focus away (a window of its own); that ends nothing more.
    if (ending_)
        return;
    ending_ = true;
    if (pressedWith_ == Qt::LeftButton) {
        // The slider lets go of the thumb only on a release that leaves no button down.
        const QPointF local(at);
        QMouseEvent release(QEvent::MouseButtonRelease, local, mapToGlobal(local), Qt::LeftButton, Qt::NoButton, shift);
        QSlider::mouseReleaseEvent(&release);
        // The scroll report that ends the interaction, even when the position stayed.
        Changed();
    }
    MouseUp(button, shift, at.x(), at.y());
    pressedWith_ = Qt::NoButton;
    held_ = Qt::NoButton;
    ending_ = false;
    if (const std::exception_ptr error = std::exchange(pressError_, nullptr))
        RunGuarded([&] { std::rethrow_exception(error); });
}

void TAvoTrackBar::focusOutEvent(QFocusEvent* event) {
    QSlider::focusOutEvent(event);
    // Another window or a popup took over mid-press: the release will not come here.
    if (pressedWith_ != Qt::NoButton)
        EndPress(pressedWith_, QGuiApplication::keyboardModifiers(), mapFromGlobal(QCursor::pos()));
}

void TAvoTrackBar::hideEvent(QHideEvent* event) {
    QSlider::hideEvent(event);
    if (pressedWith_ != Qt::NoButton)
        EndPress(pressedWith_, QGuiApplication::keyboardModifiers(), mapFromGlobal(QCursor::pos()));
}

}  // namespace recplay

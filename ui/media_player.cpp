/*
 * Draws Play, Pause and Stop side by side in one widget and turns clicks and keys on them into
 * request signals. The mode set through SetMode decides, through ActiveButtons, which buttons are
 * drawn enabled and which answer; the stored enabled set plays no part here. Buttons are addressed
 * by their index in kButtons: ButtonRect lays them out, ButtonAt finds the one under the pointer,
 * and pressedButton_ and focusedButton_ hold indices that paintEvent reads. A press only records a
 * button; the request goes out on release.
 */
#include "ui/media_player.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygonF>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>
#include <array>
#include <utility>

namespace recplay {
namespace {

// Left-to-right order of the drawn buttons; focusedButton_ and pressedButton_ are indices into it.
constexpr std::array<TMPBtnType, 3> kButtons = {TMPBtnType::btPlay, TMPBtnType::btPause, TMPBtnType::btStop};
constexpr TButtonSet kAllButtons = TButtonSet(TMPBtnType::btPlay) | TMPBtnType::btPause | TMPBtnType::btStop;

}  // namespace

TMediaPlayer::TMediaPlayer(QWidget* parent) : QWidget(parent), enabledButtons_(kAllButtons) {
    // Reached by Tab only: a click on a button leaves the focus where it was, so that the window's
    // Space goes on playing and pausing.
    setFocusPolicy(Qt::TabFocus);
}

void TMediaPlayer::SetMode(TMPModes mode) {
    // Repaints only on a real change, since the enabled look follows the mode.
    if (mode == mode_)
        return;
    mode_ = mode;
    update();
}

TButtonSet TMediaPlayer::ActiveButtons() const {
    switch (mode_) {
        case TMPModes::mpNotReady: return {};
        case TMPModes::mpStopped: return TMPBtnType::btPlay;
        case TMPModes::mpPlaying: return TButtonSet(TMPBtnType::btPause) | TMPBtnType::btStop;
        case TMPModes::mpPaused: return kAllButtons;
    }
    // Reached only by a mode value outside the enumerators; no button answers then.
    return {};
}

// `index` must lie in 0..2: it indexes kButtons unchecked.
void TMediaPlayer::Activate(int index) {
    switch (kButtons[static_cast<std::size_t>(index)]) {
        case TMPBtnType::btPlay: emit PlayRequested(); break;
        case TMPBtnType::btPause: emit PauseRequested(); break;
        case TMPBtnType::btStop: emit StopRequested(); break;
    }
}

int TMediaPlayer::ButtonAt(QPoint point) const {
    for (int i = 0; i < static_cast<int>(kButtons.size()); ++i) {
        if (ButtonRect(kButtons[static_cast<std::size_t>(i)]).contains(point))
            return i;
    }
    // -1: the point lies in no button, e.g. beyond the widget's own rectangle.
    return -1;
}

QRect TMediaPlayer::ButtonRect(TMPBtnType button) const {
    const int index = static_cast<int>(std::find(kButtons.begin(), kButtons.end(), button) - kButtons.begin());
    // The width is shared out evenly; the leftmost buttons take what does not divide.
    const int count = static_cast<int>(kButtons.size());
    // Worked example at the 85-pixel size hint: base 28, extra 1, so button 0 spans 0–28 (29
    // wide), button 1 starts at 29 and button 2 at 57, each 28 wide, filling all 85.
    const int base = width() / count;
    const int extra = width() % count;
    const int left = index * base + std::min(index, extra);
    return QRect(left, 0, base + (index < extra ? 1 : 0), height());
}

QSize TMediaPlayer::sizeHint() const {
    return QSize(85, 30);
}

void TMediaPlayer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    for (int i = 0; i < static_cast<int>(kButtons.size()); ++i) {
        const TMPBtnType button = kButtons[static_cast<std::size_t>(i)];
        const bool active = ActiveButtons().testFlag(button);
        QStyleOptionButton option;
        option.initFrom(this);
        option.rect = ButtonRect(button);
        // The widget's own enabled, focus and hover states are dropped so that each bevel shows
        // only its button's state.
        option.state &= ~(QStyle::State_Enabled | QStyle::State_HasFocus | QStyle::State_MouseOver);
        if (active)
            option.state |= QStyle::State_Enabled;
        option.state |= (pressedButton_ == i) ? QStyle::State_Sunken : QStyle::State_Raised;
        if (hasFocus() && focusedButton_ == i)
            option.state |= QStyle::State_HasFocus;
        style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);

        // The glyphs are drawn rather than taken from the style, whose media icons look alike
        // enabled and grey.
        const QColor ink = palette().color(active ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
        // A pressed glyph shifts one pixel down and right to move with its sunken bevel.
        const QPointF c = QRectF(option.rect).center() + (pressedButton_ == i ? QPointF(1, 1) : QPointF(0, 0));
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink);
        switch (button) {
            case TMPBtnType::btPlay:
                painter.drawPolygon(QPolygonF({c + QPointF(-4, -6), c + QPointF(6, 0), c + QPointF(-4, 6)}));
                break;
            case TMPBtnType::btPause:
                painter.drawRect(QRectF(c.x() - 5, c.y() - 6, 3.5, 12));
                painter.drawRect(QRectF(c.x() + 1.5, c.y() - 6, 3.5, 12));
                break;
            case TMPBtnType::btStop: painter.drawRect(QRectF(c.x() - 5, c.y() - 5, 10, 10)); break;
        }
        painter.restore();
    }
}

void TMediaPlayer::mousePressEvent(QMouseEvent* event) {
    const int index = ButtonAt(event->position().toPoint());
    // Ignored presses go on to the parent widget, and no button is marked pressed or focused.
    if (event->button() != Qt::LeftButton || index < 0 ||
        !ActiveButtons().testFlag(kButtons[static_cast<std::size_t>(index)])) {
        event->ignore();
        return;
    }
    pressedButton_ = index;
    focusedButton_ = index;
    update();
}

void TMediaPlayer::mouseReleaseEvent(QMouseEvent* event) {
    // The pressed mark is cleared on any release, so a later paint shows no sunken button.
    const int pressed = std::exchange(pressedButton_, -1);
    if (event->button() != Qt::LeftButton || pressed < 0)
        return;
    update();
    // Acts only when released over the button pressed, and only if it still answers: the mode may
    // have changed between press and release.
    if (ButtonAt(event->position().toPoint()) == pressed &&
        ActiveButtons().testFlag(kButtons[static_cast<std::size_t>(pressed)]))
        Activate(pressed);
}

bool TMediaPlayer::event(QEvent* event) {
    // Space and Enter on the focused control press its focused button, before any shortcut of the
    // window that holds it.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes these keys reach keyPressEvent rather than a window
        // shortcut; modifiers apart from keypad ones leave them to the window.
        if ((key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
            (key->key() == Qt::Key_Space || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void TMediaPlayer::keyPressEvent(QKeyEvent* event) {
    const int count = static_cast<int>(kButtons.size());
    switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up:
            // Wraps: with three buttons, Left from 0 gives (0 + 3 - 1) % 3 = 2.
            focusedButton_ = (focusedButton_ + count - 1) % count;
            update();
            break;
        case Qt::Key_Right:
        case Qt::Key_Down:
            focusedButton_ = (focusedButton_ + 1) % count;
            update();
            break;
        case Qt::Key_Home:
        case Qt::Key_End:
            focusedButton_ = event->key() == Qt::Key_Home ? 0 : count - 1;
            update();
            break;
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // A grey button never acts, from the keyboard no more than from the mouse.
            if (!event->isAutoRepeat() && ActiveButtons().testFlag(kButtons[static_cast<std::size_t>(focusedButton_)]))
                Activate(focusedButton_);
            break;
        default: QWidget::keyPressEvent(event);
    }
}

}  // namespace recplay

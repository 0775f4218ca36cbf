/*
 * Three drawn buttons (play, pause, stop) in a single widget, over a PlaybackEngine owned by the
 * Impl. Each engine StateChanged, whoever caused it, sets which buttons answer, repaints and emits
 * ModeChanged. The public calls forward to the engine and throw EMCIDeviceError when nothing is
 * open. Mouse presses and key presses go through a button index into kButtons, and a button acts
 * only while active.
 */
#include "player/media_player.h"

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

// The order here is the left-to-right order on screen, and the index every other part uses:
// focusedButton, pressedButton, ButtonAt and ButtonRect.
constexpr std::array<TMPBtnType, 3> kButtons = {TMPBtnType::btPlay, TMPBtnType::btPause, TMPBtnType::btStop};
constexpr TButtonSet kAllButtons = TButtonSet(TMPBtnType::btPlay) | TMPBtnType::btPause | TMPBtnType::btStop;

[[noreturn]] void ThrowNotOpen() {
    throw EMCIDeviceError("No MCI device open");
}

// An engine that fails without giving a reason still produces a message: the empty reason becomes
// "Unknown error code".
[[noreturn]] void ThrowOpenError(const QString& reason) {
    throw EMCIDeviceError(reason.isEmpty() ? std::string("Unknown error code") : reason.toStdString());
}

}  // namespace

// Holds the engine and the button state; owner lets it repaint the widget, emit its signals and
// call its Play, Pause and Stop.
struct TMediaPlayer::Impl {
    explicit Impl(TMediaPlayer* self) : owner(self) {}

    TMediaPlayer* owner;
    PlaybackEngine engine;
    QString fileName;
    TButtonSet enabledButtons = kAllButtons;
    TButtonSet activeButtons;  // none answer while nothing is open

    // Indexes into kButtons; pressedButton is -1 while no left press that began on an active
    // button is held.
    int focusedButton = 0;
    int pressedButton = -1;

    // The buttons that answer follow the engine's state, whoever changed it.
    void OnEngineState(PlaybackEngine::State state) {
        // Closed leaves no button active, Stopped only play, Playing pause and stop, and Paused
        // all three.
        switch (state) {
            case PlaybackEngine::State::Closed: activeButtons = {}; break;
            case PlaybackEngine::State::Stopped: activeButtons = TMPBtnType::btPlay; break;
            case PlaybackEngine::State::Playing:
                activeButtons = TButtonSet(TMPBtnType::btPause) | TMPBtnType::btStop;
                break;
            case PlaybackEngine::State::Paused: activeButtons = kAllButtons; break;
        }
        owner->update();
        emit owner->ModeChanged(ModeOf(state));
    }

    static TMPModes ModeOf(PlaybackEngine::State state) {
        switch (state) {
            case PlaybackEngine::State::Closed: return TMPModes::mpNotReady;
            case PlaybackEngine::State::Stopped: return TMPModes::mpStopped;
            case PlaybackEngine::State::Playing: return TMPModes::mpPlaying;
            case PlaybackEngine::State::Paused: return TMPModes::mpPaused;
        }
        // Reached only for a value the switch does not list.
        return TMPModes::mpNotReady;
    }

    void RequireOpen() const {
        if (!engine.IsOpen())
            ThrowNotOpen();
    }

    // A button does what its name says.
    void Activate(int index) {
        // The index must be 0 to 2. Callers pass one from ButtonAt or focusedButton, both kept in
        // that range.
        switch (kButtons[static_cast<std::size_t>(index)]) {
            case TMPBtnType::btPlay: owner->Play(); break;
            // Pause pauses a play and resumes a pause, as the operation of that name does.
            case TMPBtnType::btPause: owner->Pause(); break;
            case TMPBtnType::btStop: owner->Stop(); break;
        }
    }

    // Returns the first button whose rectangle holds the point, or -1 outside them all.
    int ButtonAt(QPoint point) const {
        for (int i = 0; i < static_cast<int>(kButtons.size()); ++i) {
            if (owner->ButtonRect(kButtons[static_cast<std::size_t>(i)]).contains(point))
                return i;
        }
        return -1;
    }
};

TMediaPlayer::TMediaPlayer(QWidget* parent) : QWidget(parent), impl_(std::make_unique<Impl>(this)) {
    // ModeChanged may be connected across threads or queued.
    qRegisterMetaType<TMPModes>("recplay::TMPModes");
    // Reached by Tab only: a click on a button leaves the focus where it was, so that the window's
    // Space goes on playing and pausing.
    setFocusPolicy(Qt::TabFocus);
    connect(&impl_->engine, &PlaybackEngine::StateChanged, this,
            [this](PlaybackEngine::State state) { impl_->OnEngineState(state); });
    connect(&impl_->engine, &PlaybackEngine::SoundProblem, this, &TMediaPlayer::SoundProblem);
}

TMediaPlayer::~TMediaPlayer() {
    // Whoever listens to ModeChanged may be half destroyed already (the window deletes its
    // children last): closing now tells nobody.
    blockSignals(true);
    Close();
}

QString TMediaPlayer::FileName() const {
    return impl_->fileName;
}

void TMediaPlayer::SetFileName(const QString& path) {
    impl_->fileName = path;
}

void TMediaPlayer::Open(PlaybackEngine::SamplesAvailable available) {
    // The file already open goes first, so after a failed open nothing is open. Its closing
    // reaches OnEngineState like any other state change.
    Close();
    QString reason;
    if (!impl_->engine.Open(impl_->fileName, &reason, std::move(available)))
        ThrowOpenError(reason);
}

void TMediaPlayer::Close() {
    impl_->engine.Close();
}

void TMediaPlayer::Play() {
    impl_->RequireOpen();
    impl_->engine.Play();
}

void TMediaPlayer::Pause() {
    impl_->RequireOpen();
    // In Stopped this does nothing. In Closed, RequireOpen has already thrown.
    if (impl_->engine.state() == PlaybackEngine::State::Playing)
        impl_->engine.Pause();
    else if (impl_->engine.state() == PlaybackEngine::State::Paused)
        impl_->engine.Play();  // resumes, or plays from where a seek moved it
}

void TMediaPlayer::Stop() {
    impl_->RequireOpen();
    impl_->engine.Stop();
}

qint64 TMediaPlayer::Position() const {
    return impl_->engine.Position();
}

void TMediaPlayer::SetPosition(qint64 milliseconds) {
    impl_->RequireOpen();
    impl_->engine.Seek(milliseconds);
}

qint64 TMediaPlayer::Length() const {
    impl_->RequireOpen();
    return impl_->engine.Length();
}

TMPModes TMediaPlayer::Mode() const {
    return Impl::ModeOf(impl_->engine.state());
}

bool TMediaPlayer::IsOpen() const {
    return impl_->engine.IsOpen();
}

PlaybackEngine& TMediaPlayer::Engine() {
    return impl_->engine;
}

TButtonSet TMediaPlayer::EnabledButtons() const {
    return impl_->enabledButtons;
}

void TMediaPlayer::SetEnabledButtons(TButtonSet buttons) {
    impl_->enabledButtons = buttons;
}

TButtonSet TMediaPlayer::ActiveButtons() const {
    return impl_->activeButtons;
}

QRect TMediaPlayer::ButtonRect(TMPBtnType button) const {
    const int index = static_cast<int>(std::find(kButtons.begin(), kButtons.end(), button) - kButtons.begin());
    // The width is shared out evenly; the leftmost buttons take what does not divide.
    const int count = static_cast<int>(kButtons.size());
    // For example, 85 pixels over 3 buttons gives base 28 and extra 1: button 0 spans 0..28 (29
    // wide), button 1 starts at 29 and button 2 at 57, both 28 wide, so together they fill all 85.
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
        const bool active = impl_->activeButtons.testFlag(button);
        QStyleOptionButton option;
        option.initFrom(this);
        option.rect = ButtonRect(button);
        // initFrom copies the widget's own enabled, focus and hover flags. Clearing them makes
        // each bevel show only its own button's state.
        option.state &= ~(QStyle::State_Enabled | QStyle::State_HasFocus | QStyle::State_MouseOver);
        if (active)
            option.state |= QStyle::State_Enabled;
        // A held press is drawn sunken; every other button is drawn raised.
        option.state |= (impl_->pressedButton == i) ? QStyle::State_Sunken : QStyle::State_Raised;
        if (hasFocus() && impl_->focusedButton == i)
            option.state |= QStyle::State_HasFocus;
        style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);

        // The glyphs are drawn rather than taken from the style, whose media icons look alike
        // enabled and grey.
        const QColor ink = palette().color(active ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText);
        // The glyph moves one pixel down and right while pressed, with the sunken bevel.
        const QPointF c = QRectF(option.rect).center() + (impl_->pressedButton == i ? QPointF(1, 1) : QPointF(0, 0));
        // save and restore keep the antialiasing, pen and brush from reaching the next button's
        // bevel.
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
    const int index = impl_->ButtonAt(event->position().toPoint());
    // A press that is not the left button, misses every button, or lands on a grey one is ignored,
    // so the event goes on to the parent.
    if (event->button() != Qt::LeftButton || index < 0 ||
        !impl_->activeButtons.testFlag(kButtons[static_cast<std::size_t>(index)])) {
        event->ignore();
        return;
    }
    // A press only marks the button and moves the focus to it; the action waits for the release.
    impl_->pressedButton = index;
    impl_->focusedButton = index;
    update();
}

void TMediaPlayer::mouseReleaseEvent(QMouseEvent* event) {
    // The pressed mark is cleared on any release, even one that will not act.
    const int pressed = std::exchange(impl_->pressedButton, -1);
    if (event->button() != Qt::LeftButton || pressed < 0)
        return;
    update();
    // It acts only if the release is over the button pressed and that button is still active. The
    // engine's state may have changed while the button was held.
    if (impl_->ButtonAt(event->position().toPoint()) == pressed &&
        impl_->activeButtons.testFlag(kButtons[static_cast<std::size_t>(pressed)]))
        impl_->Activate(pressed);
}

bool TMediaPlayer::event(QEvent* event) {
    // Space and Enter on the focused control press its focused button, before any shortcut of the
    // window that holds it.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // The keypad modifier is masked off so that the keypad's Enter counts as an unmodified
        // key.
        if ((key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
            (key->key() == Qt::Key_Space || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            // Accepting the override makes Qt deliver the key to keyPressEvent here, not to a
            // shortcut of the window.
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
            // Wraps round: from 0, with 3 buttons, (0 + 2) % 3 = 2, the last button.
            impl_->focusedButton = (impl_->focusedButton + count - 1) % count;
            update();
            break;
        case Qt::Key_Right:
        case Qt::Key_Down:
            impl_->focusedButton = (impl_->focusedButton + 1) % count;
            update();
            break;
        case Qt::Key_Home:
        case Qt::Key_End:
            impl_->focusedButton = event->key() == Qt::Key_Home ? 0 : count - 1;
            update();
            break;
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // A grey button never acts, from the keyboard no more than from the mouse.
            if (!event->isAutoRepeat() &&
                impl_->activeButtons.testFlag(kButtons[static_cast<std::size_t>(impl_->focusedButton)]))
                impl_->Activate(impl_->focusedButton);
            break;
        // Other keys, Tab among them, go on to QWidget.
        default: QWidget::keyPressEvent(event);
    }
}

}  // namespace recplay

/*
 * Answers the desktop's player interface from the window's review session, and tells the bus
 * service when what it last reported has changed. The constructor ties the session's state and
 * settings signals, and the list's row, order and current-row changes, to the service's change
 * notices. The path, rate and volume last reported are kept so that only real changes are
 * announced. The session counts milliseconds and the bus counts microseconds, so times are
 * converted both ways here. Commands go to the session, except seeking, raising and quitting,
 * which go to the window.
 */
#include "ui/window_mpris.h"

#include <QFile>
#include <QFileInfo>

#include "player/gain.h"
#include "ui/av_main.h"

namespace recplay {

WindowMpris::WindowMpris(TForm1& form)
    : QObject(&form),
      form_(form),
      session_(form.Session()),
      service_(std::make_unique<MprisService>(*this, form.windowTitle(), ReviewSession::kMinSpeed,
                                              ReviewSession::kMaxSpeed, kMaxLinearGain)) {
    // StateChanged comes both for a new recording and for a play, pause or stop, so comparing the
    // path with shownPath_ picks which notice to send.
    connect(&session_, &ReviewSession::StateChanged, this, [this] {
        const QString path = QFile::decodeName(QByteArray::fromStdString(session_.Recording()));
        if (path != shownPath_) {
            shownPath_ = path;
            service_->RecordingChanged();
        } else {
            service_->StatusChanged();
        }
    });
    // N and P go by the list's order, which changes as recordings come and go.
    QAbstractItemModel* list = form_.ShellListView1->model();
    for (const auto changed : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(list, changed, this, [this] { service_->NeighboursChanged(); });
    connect(list, &QAbstractItemModel::modelReset, this, [this] { service_->NeighboursChanged(); });
    // ...and as it is sorted and filtered.
    connect(list, &QAbstractItemModel::layoutChanged, this, [this] { service_->NeighboursChanged(); });
    connect(form_.ShellListView1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { service_->NeighboursChanged(); });
    // Settings change for other reasons too, so only a rate or volume step that differs from the
    // one last reported is announced.
    connect(&session_, &ReviewSession::SettingsChanged, this, [this] {
        if (session_.Speed() != shownRate_) {
            shownRate_ = session_.Speed();
            service_->RateChanged();
        }
        if (session_.VolumeStep() != shownVolume_) {
            shownVolume_ = session_.VolumeStep();
            service_->VolumeChanged();
        }
    });
}

WindowMpris::~WindowMpris() = default;

bool WindowMpris::Register() {
    return service_->Register();
}

bool WindowMpris::HasRecording() const {
    return session_.IsOpen();
}

QString WindowMpris::Title() const {
    return QFileInfo(QFile::decodeName(QByteArray::fromStdString(session_.Recording()))).fileName();
}

qint64 WindowMpris::LengthUs() const {
    // Milliseconds to microseconds: a 2500 ms recording reports 2500000.
    return session_.Length() * 1000;
}

qint64 WindowMpris::PositionUs() const {
    return session_.Position() * 1000;
}

MprisPlayer::Status WindowMpris::PlaybackStatus() const {
    switch (session_.state()) {
        case ReviewSession::State::Playing: return Status::Playing;
        case ReviewSession::State::Paused: return Status::Paused;
        // Any state other than playing or paused reads as stopped on the bus.
        default: return Status::Stopped;
    }
}

void WindowMpris::Play() {
    // PlayOrPause toggles, so it is called only when not already playing; otherwise a Play request
    // would pause.
    if (session_.state() != ReviewSession::State::Playing)
        session_.PlayOrPause();
}

void WindowMpris::Pause() {
    session_.Pause();
}

void WindowMpris::Stop() {
    session_.Stop();
}

// Integer division truncates toward zero, so 1999999 us becomes 1999 ms.
void WindowMpris::SetPositionUs(qint64 us) {
    // Any number may come over the bus; whole milliseconds never overflow.
    form_.JumpTo(us / 1000);
}

double WindowMpris::Rate() const {
    return session_.Speed();
}

void WindowMpris::SetRate(double rate) {
    session_.SetSpeed(rate);
}

double WindowMpris::Volume() const {
    return ReviewSession::VolumeOfStep(session_.VolumeStep());
}

void WindowMpris::SetVolume(double volume) {
    // The window's volume moves in whole decibels; silence is its own step.
    session_.SetVolumeStep(ReviewSession::StepOfVolume(volume));
}

void WindowMpris::Raise() {
    form_.showNormal();
    form_.raise();
    form_.activateWindow();
}

void WindowMpris::Quit() {
    form_.close();
}

// The session's neighbour at +1 or -1 is also what Next and Previous open.
bool WindowMpris::CanGoNext() const {
    return session_.HasNeighbour(1);
}

bool WindowMpris::CanGoPrevious() const {
    return session_.HasNeighbour(-1);
}

void WindowMpris::Next() {
    session_.OpenNeighbour(1);
}

void WindowMpris::Previous() {
    session_.OpenNeighbour(-1);
}

QString WindowMpris::ServiceName() const {
    return service_->ServiceName();
}

}  // namespace recplay

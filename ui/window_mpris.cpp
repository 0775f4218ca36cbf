#include "ui/window_mpris.h"

#include <QComboBox>
#include <QFileInfo>
#include <QSlider>
#include <algorithm>
#include <cmath>

#include "player/gain.h"
#include "player/media_player.h"
#include "ui/av_main.h"

namespace recplay {

WindowMpris::WindowMpris(TForm1& form)
    : QObject(&form),
      form_(form),
      service_(std::make_unique<MprisService>(*this, form.windowTitle(), TForm1::kMinSpeed, TForm1::kMaxSpeed,
                                              kMaxLinearGain)) {
    connect(form_.MediaPlayer1, &TMediaPlayer::ModeChanged, this, [this] {
        if (form_.FilePath() != shownPath_) {
            shownPath_ = form_.FilePath();
            service_->RecordingChanged();
        } else {
            service_->StatusChanged();
        }
    });
    connect(form_.cbSpeed, &QComboBox::currentIndexChanged, this, [this] { service_->RateChanged(); });
    connect(form_.tbVolume, &QSlider::valueChanged, this, [this] { service_->VolumeChanged(); });
}

WindowMpris::~WindowMpris() = default;

bool WindowMpris::Register() {
    return service_->Register();
}

bool WindowMpris::HasRecording() const {
    return form_.MediaPlayer1->IsOpen();
}

QString WindowMpris::Title() const {
    return QFileInfo(form_.FilePath()).fileName();
}

qint64 WindowMpris::LengthUs() const {
    return form_.MediaPlayer1->Length() * 1000;
}

qint64 WindowMpris::PositionUs() const {
    return form_.MediaPlayer1->Position() * 1000;
}

MprisPlayer::Status WindowMpris::PlaybackStatus() const {
    switch (form_.MediaPlayer1->Mode()) {
        case TMPModes::mpPlaying: return Status::Playing;
        case TMPModes::mpPaused: return Status::Paused;
        default: return Status::Stopped;
    }
}

void WindowMpris::Play() {
    if (form_.MediaPlayer1->Mode() != TMPModes::mpPlaying)
        form_.PlayOrPause();
}

void WindowMpris::Pause() {
    if (form_.MediaPlayer1->Mode() == TMPModes::mpPlaying)
        form_.PlayOrPause();
}

void WindowMpris::Stop() {
    if (form_.MediaPlayer1->IsOpen())
        form_.MediaPlayer1->Stop();
}

void WindowMpris::SetPositionUs(qint64 us) {
    form_.Skip(us / 1000 - form_.MediaPlayer1->Position());
}

double WindowMpris::Rate() const {
    return form_.Speed();
}

void WindowMpris::SetRate(double rate) {
    form_.SetSpeed(rate);
}

double WindowMpris::Volume() const {
    const int step = form_.VolumeStep();
    return step == 0 ? 0.0 : DbToLinearGain(step - TForm1::kUnityVolume);
}

void WindowMpris::SetVolume(double volume) {
    // The window's volume moves in whole decibels; silence is its own step.
    if (!(volume > 0.0)) {
        form_.SetVolumeStep(0);
        return;
    }
    const int decibels = static_cast<int>(std::lround(LinearGainToDb(volume)));
    form_.SetVolumeStep(std::clamp(TForm1::kUnityVolume + decibels, 1, TForm1::kMaxVolumeStep));
}

void WindowMpris::Raise() {
    form_.showNormal();
    form_.raise();
    form_.activateWindow();
}

void WindowMpris::Quit() {
    form_.close();
}

}  // namespace recplay

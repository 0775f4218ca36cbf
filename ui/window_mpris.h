// The window's player on the session bus: what media keys, the desktop's sound menu and playerctl
// ask is done as the window's own keys do it.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "ui/mpris.h"

namespace recplay {

class TForm1;
class ReviewSession;

class WindowMpris final : public QObject, public MprisPlayer {
    Q_OBJECT
public:
    // A child of the window: it goes when the window does.
    explicit WindowMpris(TForm1& form);
    ~WindowMpris() override;
    // Takes the bus name; quietly nothing without a session bus.
    bool Register();

    bool HasRecording() const override;
    QString Title() const override;
    qint64 LengthUs() const override;
    qint64 PositionUs() const override;
    Status PlaybackStatus() const override;
    void Play() override;
    void Pause() override;
    void Stop() override;
    void SetPositionUs(qint64 us) override;
    double Rate() const override;
    void SetRate(double rate) override;
    double Volume() const override;
    void SetVolume(double volume) override;
    void Raise() override;
    void Quit() override;
    bool CanGoNext() const override;
    bool CanGoPrevious() const override;
    void Next() override;
    void Previous() override;
    // The name taken on the bus; empty without one.
    QString ServiceName() const;

private:
    TForm1& form_;
    ReviewSession& session_;
    std::unique_ptr<MprisService> service_;
    QString shownPath_;     // the recording the bus was last told of
    double shownRate_ = 0;  // and the rate and volume it was told of
    int shownVolume_ = -1;
};

}  // namespace recplay

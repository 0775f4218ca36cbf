// The player on the session bus as org.mpris.MediaPlayer2.recplay, so that the keyboard's media
// keys, the desktop's sound menu and playerctl drive it. Without a session bus nothing happens and
// nothing is said.
#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace recplay {

// What the bus asks of the player; positions and lengths in microseconds, as MPRIS counts them.
class MprisPlayer {
public:
    enum class Status { Stopped, Playing, Paused };
    virtual ~MprisPlayer() = default;
    virtual bool HasRecording() const = 0;
    virtual QString Title() const = 0;  // the recording's name
    virtual qint64 LengthUs() const = 0;
    virtual qint64 PositionUs() const = 0;
    virtual Status PlaybackStatus() const = 0;
    virtual void Play() = 0;
    virtual void Pause() = 0;  // only pauses
    virtual void Stop() = 0;
    virtual void SetPositionUs(qint64 us) = 0;  // kept within the recording by the player
    virtual double Rate() const = 0;
    virtual void SetRate(double rate) = 0;
    virtual double Volume() const = 0;  // linear, 1 = as recorded
    virtual void SetVolume(double volume) = 0;
    virtual void Raise() = 0;
    virtual void Quit() = 0;
    // The recording after, before the one open in the player's order; none by default.
    virtual bool CanGoNext() const { return false; }
    virtual bool CanGoPrevious() const { return false; }
    virtual void Next() {}
    virtual void Previous() {}
};

class MprisService : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kServiceName = "org.mpris.MediaPlayer2.recplay";
    static constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";

    // `identity` is the name the desktop shows for the player.
    MprisService(MprisPlayer& player, QString identity, double minimumRate, double maximumRate, double maximumVolume,
                 QObject* parent = nullptr);
    ~MprisService() override;

    // Takes the name on the session bus (or `bus`), or, when another player holds it, the name of
    // this instance (kServiceName + ".instance" + the process id), as MPRIS allows; false (quietly)
    // when there is no bus or neither name can be had.
    bool Register(const QDBusConnection& bus = QDBusConnection::sessionBus());
    bool IsRegistered() const { return registered_; }
    // The name taken; empty before Register.
    const QString& ServiceName() const { return serviceName_; }

    // The player tells of its changes, so that listeners hear of them without asking.
    void StatusChanged();
    // A recording came or went before or after the open one.
    void NeighboursChanged();
    void RecordingChanged();
    void RateChanged();
    void VolumeChanged();
    // A jump (not the steady progress of play).
    void Seeked();

    // For the adaptors.
    MprisPlayer& player() { return player_; }
    const QString& identity() const { return identity_; }
    double minimumRate() const { return minimumRate_; }
    double maximumRate() const { return maximumRate_; }
    double maximumVolume() const { return maximumVolume_; }
    QVariantMap Metadata() const;
    QDBusObjectPath TrackId() const;
    QString StatusText() const;

private:
    void PropertiesChanged(const QVariantMap& changed);

    MprisPlayer& player_;
    QString identity_;
    double minimumRate_, maximumRate_, maximumVolume_;
    bool registered_ = false;
    QString serviceName_;
    QDBusConnection bus_{QString()};
    quint64 track_ = 0;  // counts the recordings opened, for the track id
};

}  // namespace recplay

/*
 * Puts an MprisPlayer on D-Bus through two adaptors that are children of MprisService. The root
 * adaptor answers the application's properties and Raise/Quit; the player adaptor answers playback
 * properties and methods and forwards each to service_->player() after its own range and state
 * checks. Register exports both adaptors at kObjectPath, then claims the well-known name or a
 * per-process fallback; the destructor undoes both, but only after a successful Register. Changes
 * flow the other way: the player calls StatusChanged, RecordingChanged and the rest, which send
 * Properties.PropertiesChanged once registered, while Seeked goes out as the player adaptor's own
 * signal.
 */
#include "ui/mpris.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <limits>

namespace recplay {

// org.mpris.MediaPlayer2: the application.
class MprisRootAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ CanQuit)
    Q_PROPERTY(bool CanRaise READ CanRaise)
    Q_PROPERTY(bool HasTrackList READ HasTrackList)
    Q_PROPERTY(QString Identity READ Identity)
    Q_PROPERTY(QString DesktopEntry READ DesktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ SupportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ SupportedMimeTypes)
public:
    // The service is the adaptor's parent, so Qt deletes the adaptor with the service; Register
    // exports it through ExportAdaptors.
    explicit MprisRootAdaptor(MprisService* service) : QDBusAbstractAdaptor(service), service_(service) {}
    bool CanQuit() const { return true; }
    bool CanRaise() const { return true; }
    // No TrackList interface is exported, which is why TrackId uses the NoTrack path when nothing
    // is open.
    bool HasTrackList() const { return false; }
    QString Identity() const { return service_->identity(); }
    QString DesktopEntry() const { return QStringLiteral("recplay"); }
    // Nothing is advertised as openable, in keeping with OpenUri doing nothing.
    QStringList SupportedUriSchemes() const { return {}; }
    QStringList SupportedMimeTypes() const { return {}; }
public slots:
    // Both are forwarded to the player with no check of their own.
    void Raise() { service_->player().Raise(); }
    void Quit() { service_->player().Quit(); }

private:
    MprisService* service_;
};

// org.mpris.MediaPlayer2.Player: playback.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ PlaybackStatus)
    Q_PROPERTY(double Rate READ Rate WRITE SetRate)
    Q_PROPERTY(QVariantMap Metadata READ Metadata)
    Q_PROPERTY(double Volume READ Volume WRITE SetVolume)
    Q_PROPERTY(qlonglong Position READ Position)
    Q_PROPERTY(double MinimumRate READ MinimumRate)
    Q_PROPERTY(double MaximumRate READ MaximumRate)
    Q_PROPERTY(bool CanGoNext READ CanGoNext)
    Q_PROPERTY(bool CanGoPrevious READ CanGoPrevious)
    Q_PROPERTY(bool CanPlay READ HasRecording)
    Q_PROPERTY(bool CanPause READ HasRecording)
    Q_PROPERTY(bool CanSeek READ HasRecording)
    Q_PROPERTY(bool CanControl READ CanControl)
public:
    explicit MprisPlayerAdaptor(MprisService* service) : QDBusAbstractAdaptor(service), service_(service) {}
    QString PlaybackStatus() const { return service_->StatusText(); }
    double Rate() const { return service_->player().Rate(); }
    // NaN, infinities, zero and negative rates are dropped without effect. Any other rate is
    // clamped into [minimumRate, maximumRate]; with 0.5..2.0, a request for 3 plays at 2.0.
    void SetRate(double rate) {
        // MPRIS leaves out-of-range rates to the player; 0 would mean pause, which is Pause's job.
        if (std::isfinite(rate) && rate > 0)
            service_->player().SetRate(std::clamp(rate, service_->minimumRate(), service_->maximumRate()));
    }
    QVariantMap Metadata() const { return service_->Metadata(); }
    double Volume() const { return service_->player().Volume(); }
    // Only non-finite values are dropped: -0.4 becomes 0, and anything above maximumVolume becomes
    // maximumVolume.
    void SetVolume(double volume) {
        if (std::isfinite(volume))
            service_->player().SetVolume(std::clamp(volume, 0.0, service_->maximumVolume()));
    }
    // Read live on each property get; position never appears in PropertiesChanged, and jumps are
    // announced through Seeked.
    qlonglong Position() const { return service_->player().PositionUs(); }
    double MinimumRate() const { return service_->minimumRate(); }
    double MaximumRate() const { return service_->maximumRate(); }
    bool CanGoNext() const { return service_->player().CanGoNext(); }
    bool CanGoPrevious() const { return service_->player().CanGoPrevious(); }
    // Backs CanPlay, CanPause and CanSeek together, so the three always agree.
    bool HasRecording() const { return service_->player().HasRecording(); }
    bool CanControl() const { return true; }
public slots:
    // These slots check the same predicates the properties report, so a bus call made when it
    // cannot apply is a quiet no-op.
    void Next() {
        if (CanGoNext())
            service_->player().Next();
    }
    void Previous() {
        if (CanGoPrevious())
            service_->player().Previous();
    }
    void Play() {
        if (HasRecording())
            service_->player().Play();
    }
    void Pause() {
        if (HasRecording())
            service_->player().Pause();
    }
    void PlayPause() {
        if (!HasRecording())
            return;
        // Paused and Stopped both lead to Play.
        if (service_->player().PlaybackStatus() == MprisPlayer::Status::Playing)
            service_->player().Pause();
        else
            service_->player().Play();
    }
    void Stop() {
        if (HasRecording())
            service_->player().Stop();
    }
    void Seek(qlonglong offsetUs) {
        if (!HasRecording())
            return;
        // Any offset may come over the bus: the sum is held within the recording, never overflowed.
        qint64 target = 0;
        // __builtin_add_overflow stores the wrapped sum and returns true on overflow. A positive
        // offset then saturates at the qint64 maximum, which the clamp below brings down to
        // LengthUs; a negative one goes to 0. Without overflow, position 5,000,000 with offset
        // -9,000,000 gives -4,000,000, which is clamped to 0.
        if (__builtin_add_overflow(service_->player().PositionUs(), offsetUs, &target))
            target = offsetUs > 0 ? std::numeric_limits<qint64>::max() : 0;
        // MPRIS: a seek past the end goes to the next track; there is none, so play ends there.
        service_->player().SetPositionUs(std::clamp<qint64>(target, 0, service_->player().LengthUs()));
        // Seeked is sent even when clamping left the position where it was, and it carries the
        // position read back from the player.
        service_->Seeked();
    }
    // A trackId taken before the last RecordingChanged no longer equals TrackId(), because track_
    // moved on, so a stale request is ignored. Bounds are inclusive: LengthUs itself is accepted.
    void SetPosition(const QDBusObjectPath& trackId, qlonglong positionUs) {
        // Only for the recording that is open, and only within it, as MPRIS asks.
        if (!HasRecording() || trackId != service_->TrackId() || positionUs < 0 ||
            positionUs > service_->player().LengthUs())
            return;
        service_->player().SetPositionUs(positionUs);
        service_->Seeked();
    }
    // Accepted over the bus and ignored.
    void OpenUri(const QString&) {}
signals:
    // Emitted only from MprisService::Seeked.
    void Seeked(qlonglong positionUs);

private:
    friend class MprisService;
    MprisService* service_;
};

// player_ is a reference, so the player must outlive the service.
MprisService::MprisService(MprisPlayer& player, QString identity, double minimumRate, double maximumRate,
                           double maximumVolume, QObject* parent)
    : QObject(parent),
      player_(player),
      identity_(std::move(identity)),
      minimumRate_(minimumRate),
      maximumRate_(maximumRate),
      maximumVolume_(maximumVolume) {
    // Both adaptors exist from construction, so Register exports an object that has both
    // interfaces.
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
}

// bus_ is the connection saved by Register; without a successful Register there is nothing to
// undo.
MprisService::~MprisService() {
    if (registered_) {
        bus_.unregisterObject(QString::fromLatin1(kObjectPath));
        bus_.unregisterService(serviceName_);
    }
}

// The object is registered before the name. If neither name can be had, the object is unregistered
// again, so a failed Register leaves nothing on the bus.
bool MprisService::Register(const QDBusConnection& connection) {
    QDBusConnection bus = connection;
    if (!bus.isConnected())
        return false;
    // Fails when the path is already taken on this connection.
    if (!bus.registerObject(QString::fromLatin1(kObjectPath), this, QDBusConnection::ExportAdaptors))
        return false;
    // A second window leaves the name to the first (media keys drive that one) and is still reachable
    // under a name of its own.
    QString name = QString::fromLatin1(kServiceName);
    if (!bus.registerService(name)) {
        // For example, process 4242 takes "org.mpris.MediaPlayer2.recplay.instance4242".
        name += QStringLiteral(".instance%1").arg(QCoreApplication::applicationPid());
        if (!bus.registerService(name)) {
            bus.unregisterObject(QString::fromLatin1(kObjectPath));
            return false;
        }
    }
    // State is stored only once both steps have succeeded; the destructor and PropertiesChanged
    // rely on registered_ to act.
    serviceName_ = name;
    registered_ = true;
    bus_ = bus;
    return true;
}

// Gives the MPRIS NoTrack path when nothing is open, otherwise a path numbered by track_, such as
// "/org/recplay/Recording/3" after the third RecordingChanged.
QDBusObjectPath MprisService::TrackId() const {
    if (!player_.HasRecording())
        return QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
    return QDBusObjectPath(QStringLiteral("/org/recplay/Recording/%1").arg(track_));
}

QVariantMap MprisService::Metadata() const {
    QVariantMap metadata;
    // The track id is always present; title and length are added only while a recording is open.
    metadata.insert(QStringLiteral("mpris:trackid"), QVariant::fromValue(TrackId()));
    if (player_.HasRecording()) {
        metadata.insert(QStringLiteral("xesam:title"), player_.Title());
        // The length goes as a 64-bit integer in microseconds.
        metadata.insert(QStringLiteral("mpris:length"), QVariant::fromValue<qlonglong>(player_.LengthUs()));
    }
    return metadata;
}

QString MprisService::StatusText() const {
    // Every enumerator has a case; the return after the switch also covers a value outside the
    // enum.
    switch (player_.PlaybackStatus()) {
        case MprisPlayer::Status::Playing: return QStringLiteral("Playing");
        case MprisPlayer::Status::Paused: return QStringLiteral("Paused");
        case MprisPlayer::Status::Stopped: break;
    }
    return QStringLiteral("Stopped");
}

// Nothing is sent before Register succeeds. The signal follows the standard shape: the interface
// name, the changed values and an empty list of invalidated names. Every notification is made for
// the Player interface.
void MprisService::PropertiesChanged(const QVariantMap& changed) {
    if (!registered_)
        return;
    QDBusMessage signal =
        QDBusMessage::createSignal(QString::fromLatin1(kObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    signal << QStringLiteral("org.mpris.MediaPlayer2.Player") << changed << QStringList();
    bus_.send(signal);
}

// The capabilities are sent again with the status, since they depend on whether a recording is
// open.
void MprisService::StatusChanged() {
    const bool can = player_.HasRecording();
    PropertiesChanged({{QStringLiteral("PlaybackStatus"), StatusText()},
                       {QStringLiteral("CanPlay"), can},
                       {QStringLiteral("CanPause"), can},
                       {QStringLiteral("CanSeek"), can},
                       {QStringLiteral("CanGoNext"), player_.CanGoNext()},
                       {QStringLiteral("CanGoPrevious"), player_.CanGoPrevious()}});
}

void MprisService::NeighboursChanged() {
    PropertiesChanged({{QStringLiteral("CanGoNext"), player_.CanGoNext()},
                       {QStringLiteral("CanGoPrevious"), player_.CanGoPrevious()}});
}

void MprisService::RecordingChanged() {
    // Incremented before Metadata() is built, so the signal already carries the new track id.
    ++track_;
    const bool can = player_.HasRecording();
    PropertiesChanged({{QStringLiteral("Metadata"), Metadata()},
                       {QStringLiteral("PlaybackStatus"), StatusText()},
                       {QStringLiteral("CanPlay"), can},
                       {QStringLiteral("CanPause"), can},
                       {QStringLiteral("CanSeek"), can},
                       {QStringLiteral("CanGoNext"), player_.CanGoNext()},
                       {QStringLiteral("CanGoPrevious"), player_.CanGoPrevious()}});
}

void MprisService::RateChanged() {
    PropertiesChanged({{QStringLiteral("Rate"), player_.Rate()}});
}

void MprisService::VolumeChanged() {
    PropertiesChanged({{QStringLiteral("Volume"), player_.Volume()}});
}

void MprisService::Seeked() {
    // findChild finds the player adaptor created in the constructor, since the root adaptor is of
    // another type; the position is read when the signal is emitted.
    if (auto* adaptor = findChild<MprisPlayerAdaptor*>())
        emit adaptor->Seeked(player_.PositionUs());
}

}  // namespace recplay

#include "mpris.moc"

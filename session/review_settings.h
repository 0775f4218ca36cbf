// What the player remembers between runs: the speed, the volume, the reviewer's switches and the
// folder shown last, in recplay/recplay.conf of the user's configuration folder. Read once, when
// made; a change is written a moment later, together with whatever else changed meanwhile, and at
// the latest when the object goes, so that a flood of changes (a volume dragged, a media key held
// down) costs one write and never holds the caller.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <map>

namespace recplay {

class ReviewSettings : public QObject {
    Q_OBJECT
public:
    // How long after a change the file is written.
    static constexpr int kWriteDelayMs = 500;

    // The user's recplay.conf, or the file `path` (a test's) when it is not empty.
    explicit ReviewSettings(QString path = {}, QObject* parent = nullptr);
    ~ReviewSettings() override;  // writes what is still pending
    ReviewSettings(const ReviewSettings&) = delete;
    ReviewSettings& operator=(const ReviewSettings&) = delete;

    double Speed() const { return Value(kSpeed, 1.0).toDouble(); }
    void SetSpeed(double speed) { SetValue(kSpeed, speed); }
    // In the window's 1 dB steps (see ReviewSession::kUnityVolume).
    int VolumeStep(int unity) const { return Value(kVolume, unity).toInt(); }
    void SetVolumeStep(int step) { SetValue(kVolume, step); }
    bool SkipSilence() const { return Value(kSkipSilence, false).toBool(); }
    void SetSkipSilence(bool on) { SetValue(kSkipSilence, on); }
    bool AutoVolume() const { return Value(kAutoVolume, true).toBool(); }
    void SetAutoVolume(bool on) { SetValue(kAutoVolume, on); }
    bool Denoise() const { return Value(kDenoise, false).toBool(); }
    void SetDenoise(bool on) { SetValue(kDenoise, on); }
    bool PlayNext() const { return Value(kPlayNext, false).toBool(); }
    void SetPlayNext(bool on) { SetValue(kPlayNext, on); }
    bool Resume() const { return Value(kResume, true).toBool(); }
    void SetResume(bool on) { SetValue(kResume, on); }
    bool RewindOnResume() const { return Value(kRewindOnResume, true).toBool(); }
    // Play the spans marked "redact" as the redaction tone (off at first).
    bool Protect() const { return Value(kProtect, false).toBool(); }
    void SetProtect(bool on) { SetValue(kProtect, on); }
    // Exported copies carry redact spans as silence rather than the tone (off at first).
    bool RedactWithSilence() const { return Value(kRedactWithSilence, false).toBool(); }
    void SetRedactWithSilence(bool on) { SetValue(kRedactWithSilence, on); }
    void SetRewindOnResume(bool on) { SetValue(kRewindOnResume, on); }
    // The folder shown last, as the file system's bytes (a folder's name need not be UTF-8).
    QByteArray Folder() const { return Value(kFolder, QByteArray()).toByteArray(); }
    void SetFolder(const QByteArray& folder) { SetValue(kFolder, folder); }

    // The window's size when it was last closed (its size before it was maximised, when it was),
    // and whether it was maximised; an empty size before the first close.
    QSize WindowSize() const { return Value(kWindowSize, QSize()).toSize(); }
    void SetWindowSize(QSize size) { SetValue(kWindowSize, size); }
    bool Maximized() const { return Value(kMaximized, false).toBool(); }
    void SetMaximized(bool on) { SetValue(kMaximized, on); }

    // The list's order and the columns turned off, as the list words them.
    QString ListColumns() const { return Value(kListColumns, QString()).toString(); }
    void SetListColumns(const QString& columns) { SetValue(kListColumns, columns); }
    // Writes what is pending now.
    void Flush();
    // How many times the file has been written (a flood of changes must not write it each time).
    int Writes() const { return writes_; }

private:
    static constexpr const char* kSpeed = "speed";
    static constexpr const char* kVolume = "volume";
    static constexpr const char* kSkipSilence = "skipSilence";
    static constexpr const char* kAutoVolume = "autoVolume";
    static constexpr const char* kPlayNext = "playNext";
    static constexpr const char* kDenoise = "denoise";
    static constexpr const char* kResume = "resume";
    static constexpr const char* kRewindOnResume = "rewindOnResume";
    static constexpr const char* kProtect = "protectRedacted";
    static constexpr const char* kRedactWithSilence = "redactWithSilence";
    static constexpr const char* kFolder = "folder";
    static constexpr const char* kWindowSize = "windowSize";
    static constexpr const char* kMaximized = "maximized";
    static constexpr const char* kListColumns = "listColumns";

    QVariant Value(const char* key, const QVariant& fallback) const;
    void SetValue(const char* key, const QVariant& value);

    QString path_;
    std::map<QString, QVariant> values_;   // what the file holds, with the changes made since
    std::map<QString, QVariant> pending_;  // changed and not yet written
    QTimer writer_;
    int writes_ = 0;
};

}  // namespace recplay

// Plays one WAV file (16-bit mono PCM at 8000 samples per second) through Qt Multimedia, with no
// widget: open, play, pause, stop, seek, position and length in milliseconds, speed, volume. The sound is
// fed to the sound output from the engine's own thread, so a busy window never starves it; every
// call below is made from the thread that created the engine and returns once the audio thread
// has carried it out.
#pragma once

#include <QObject>
#include <QString>
#include <QThread>
#include <cstdint>
#include <functional>

namespace recplay {

class PlaybackWorker;

class PlaybackEngine : public QObject {
    Q_OBJECT
public:
    enum class State { Closed, Stopped, Playing, Paused };
    Q_ENUM(State)

    // How many samples the file holds so far, for a file that is still being written; called on
    // the audio thread, so it must be thread-safe. kWriterDone tells that the writer has stopped
    // and the file holds all there will ever be (a conversion that failed midway).
    using SamplesAvailable = std::function<std::int64_t()>;
    static constexpr std::int64_t kWriterDone = -1;

    // The loudest volume: +12 dB.
    static constexpr double kMaxVolume = 3.981071705534972;

    explicit PlaybackEngine(QObject* parent = nullptr);
    ~PlaybackEngine() override;

    // Closes what is open, then opens `path`: stopped at 0 afterwards. Without `available` the file
    // is complete and plays what it holds; with it, Length() is what the header announces and a play
    // that catches up with the writer waits for it. False with *reason when the file cannot be
    // played.
    bool Open(const QString& path, QString* reason, SamplesAvailable available = {});
    // Stops and lets go of the file; nothing when none is open.
    void Close();
    bool IsOpen() const { return state_ != State::Closed; }

    // Plays from the position (from 0 when at the end) or resumes a pause; returns at once. With no
    // sound output it stays where it was and SoundProblem says why. Nothing when closed.
    void Play();
    // Playing: pauses, holding the position. Otherwise nothing.
    void Pause();
    // Stops, keeping the position.
    void Stop();
    // Moves to `milliseconds`, kept within 0..Length(). A play goes on from there (a seek to the end
    // ends it there); a paused or stopped engine stays so.
    void Seek(qint64 milliseconds);

    // What has been heard, in the recording's own time; 0 when closed.
    qint64 Position() const;
    // The file's length; 0 when closed. Shrinks to where the data ends when the file turns out short.
    qint64 Length() const;
    State state() const { return state_; }

    // The playback speed, 0.5 to 3.0 (clamped) times the recording's own, the voice's pitch kept.
    // Positions, Length and Seek stay in the recording's time. During play the new speed is heard
    // at once, from the position heard.
    void SetRate(double rate);
    double Rate() const;

    // Linear gain applied to the samples, 0 (silent) to kMaxVolume; louder samples saturate.
    void SetVolume(double gain);
    double Volume() const;

signals:
    void StateChanged(recplay::PlaybackEngine::State state);
    // The sound output went away during play (said once; play goes on when it returns), or Play
    // found none. `reason` is a sentence for the user.
    void SoundProblem(const QString& reason);

private:
    friend class PlaybackWorker;
    template <class Call>
    auto OnAudioThread(Call&& call) const;
    void Sync();  // takes the audio thread's state and says so when it changed

    QThread thread_;
    PlaybackWorker* worker_ = nullptr;
    State state_ = State::Closed;
    bool closing_ = false;
};

}  // namespace recplay

// Plays one WAV file (16-bit mono PCM at 8000 samples per second) with no widget: open, play, pause,
// stop, seek, position and length in milliseconds, speed, volume. The sound sink asks for samples on
// its own thread when it has room (a busy window never starves it); the engine answers from the file
// through the time stretch. Every call below is made from the thread that created the engine; the
// state, position and length it publishes are read without waiting for the sink's thread.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "decode/redaction.h"
#include "player/gain.h"

namespace recplay {

class RecordingAnalysis;
class SoundSink;
class PlaybackCore;

class PlaybackEngine : public QObject {
    Q_OBJECT
public:
    enum class State { Closed, Stopped, Playing, Paused };
    Q_ENUM(State)

    // How many samples the file holds so far, for a file that is still being written; called on
    // the sink's thread, so it must be thread-safe. kWriterDone tells that the writer has stopped
    // and the file holds all there will ever be (a conversion that failed midway).
    using SamplesAvailable = std::function<std::int64_t()>;
    static constexpr std::int64_t kWriterDone = -1;

    // The loudest volume: +12 dB.
    static constexpr double kMaxVolume = kMaxLinearGain;

    // Plays through the sound server (PulseOutput).
    explicit PlaybackEngine(QObject* parent = nullptr);
    // Plays into `sink` (a test's).
    explicit PlaybackEngine(std::unique_ptr<SoundSink> sink, QObject* parent = nullptr);
    ~PlaybackEngine() override;

    // Closes what is open, then opens `path`: stopped at 0 afterwards. Without `available` the file
    // is complete and plays what it holds; with it, Length() is what the header announces and a play
    // that catches up with the writer waits for it. False with *reason when the file cannot be
    // played.
    bool Open(const QString& path, QString* reason, SamplesAvailable available = {});
    // Stops and lets go of the file; nothing when none is open.
    void Close();
    bool IsOpen() const { return state_ != State::Closed; }

    // Plays from the position (from 0 when at the end) or resumes a pause; returns once the sound
    // server has taken the stream (at most 2 s for one that hangs). With no sound output it stays
    // where it was and SoundProblem says why. Nothing when closed.
    void Play();
    // Playing: pauses, holding the position. Otherwise nothing.
    void Pause();
    // Stops, keeping the position.
    void Stop();
    // Moves to `milliseconds`, kept within 0..Length(). A play goes on from there (a seek to the end
    // ends it there); a paused or stopped engine stays so.
    void Seek(qint64 milliseconds);

    // What has been heard, in the recording's own time; 0 when closed. Never waits.
    qint64 Position() const;
    // The file's length; 0 when closed. Shrinks to where the data ends when the file turns out short.
    qint64 Length() const;
    State state() const { return state_; }

    // The playback speed, 0.5 to 3.0 (clamped) times the recording's own, the voice's pitch kept.
    // Positions, Length and Seek stay in the recording's time. During play the stream goes on: what
    // the server already holds plays at the old speed, then the new one follows without a gap.
    void SetRate(double rate);
    double Rate() const;

    // Linear gain applied to the samples, 0 (silent) to kMaxVolume. A boost goes through the
    // limiter (PeakLimiter, gain.h), which keeps the true peak of what is heard under -1 dBTP; at
    // 1 or less the samples are only scaled.
    void SetVolume(double gain);
    double Volume() const;

    // The speech segments, loudness and noise spans of the open recording, as its conversion
    // measures them (read as they grow; null: none). Skip silence, the automatic volume and the level
    // guard work from it. Set it after Open; Open keeps it, so a new recording needs its own.
    //
    // The level guard (always on): loud noise the analysis has found (NoiseSpan, sound_shape.h:
    // decoded bytes that are no sound, such as noise crafted to pass the content check, or garbage
    // after real audio past the 256 KiB the check reads) plays at no more than -24 dBFS RMS, whatever
    // the volume and the automatic volume; the gain falls in the 20 ms before it. Calls, silences and
    // tones are never found as noise and play as they are. Play that runs ahead of the analysis (only
    // at the first moments of a recording still being converted) is not guarded.
    void SetSpeechMap(std::shared_ptr<const RecordingAnalysis> analysis);

    // Skip silence (off at first): every silence longer than 1 s that the speech map already knows
    // (between two segments, before the first, or after the last once the analysis has finished)
    // plays as its first and its last 0.15 s, joined in the stream without a gap. Positions stay in
    // the recording's time and jump with the sound. A seek into a silence plays that silence on from
    // the sought place; later ones are skipped. Any speed.
    void SetSkipSilence(bool on);
    bool SkipSilence() const;

    // Reduce hiss (off at first): the recording goes through the denoiser (player/denoise.h,
    // WebRTC's noise suppressor at its moderate level) before the time stretch, from the next
    // samples read on. After a seek, a loop going round or a skipped silence it starts afresh,
    // primed with the second of the recording before, so that it works from the first sample.
    void SetDenoise(bool on);
    bool Denoise() const;

    // Automatic volume (off at first): a gain that brings the recording's integrated loudness (its
    // running value while it is still being converted, then the final one) to -18 LUFS, raising it
    // by at most 24 dB; none for a recording without speech or without a measured loudness. It
    // follows a moving loudness at 10 dB/s, never in a step; the manual volume applies on top, and
    // peaks are held under -1 dBTP by the limiter (gain.h).
    void SetAutoVolume(bool on);
    bool AutoVolume() const;

    // Rewind on resume (off at first; the window turns it on from its setting): Play after a Pause goes on 1 s before the paused place after a
    // pause of up to 5 s, rising linearly to 3 s for a pause of a minute or more (never before 0).
    // Not after a seek during the pause. The pause is timed on the sink's clock.
    void SetResumeRewind(bool on);
    bool ResumeRewind() const;

    // An A-B loop, [A, B) in milliseconds (ordered, kept within the length; one shorter than
    // kShortestLoopMs clears it). Play that reaches B from inside goes on from A without a gap, until
    // ClearLoop. A seek outside the loop keeps it and plays on from there: play before A loops once
    // it reaches B, play after B goes on to the end. B set while the place heard is between A and B
    // (pressed as it is heard) goes back to A at once.
    struct LoopSpan {
        qint64 aMs;
        qint64 bMs;
    };
    static constexpr qint64 kShortestLoopMs = 200;
    void SetLoop(qint64 aMs, qint64 bMs);
    void ClearLoop();
    std::optional<LoopSpan> Loop() const;

    // Spans (in samples, sorted, apart) that play as the redaction tone rather than as recorded, from
    // the next samples read on: what a reviewer must not hear once it is marked. Empty: none.
    void SetRedaction(std::vector<SampleSpan> spans);

signals:
    void StateChanged(recplay::PlaybackEngine::State state);
    // The sound output went away during play (said once; play goes on when it returns), or Play
    // found none. `reason` is a sentence for the user.
    void SoundProblem(const QString& reason);
    // The sound output came back after a SoundProblem during play: play went on from where the sound
    // stopped.
    void SoundRestored();

private:
    friend class PlaybackCore;
    void Sync();  // takes the published state and says so when it changed

    std::unique_ptr<PlaybackCore> core_;
    State state_ = State::Closed;
};

}  // namespace recplay

#include "player/playback_engine.h"

#include <QFile>
#include <QIODevice>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "analysis/recording_analysis.h"
#include "decode/wav.h"
#include "player/denoise.h"
#include "player/gain.h"
#include "player/log_categories.h"
#include "player/pulse_output.h"
#include "player/sound_sink.h"
#include "player/time_stretch.h"

namespace recplay {
namespace {

constexpr int kPlayerRate = static_cast<int>(kSampleRate);
constexpr std::int64_t kSamplesPerMs = kPlayerRate / 1000;
// How many recording samples are read from the file at a time for the time stretch.
constexpr std::int64_t kReadChunkSamples = 1024;
// Between two answers of the sink, Position() tells on by the clock, but never further than this
// (in the sound heard): a server that stops answering does not make the position run away.
constexpr std::int64_t kMostToldAheadSamples = kPlayerRate / 5;
// How far past B the place heard may be when B arrives and still be taken as pressed at B.
constexpr std::int64_t kLatePressSamples = kPlayerRate / 4;

// Skipping silence: a silence longer than a second keeps its first and last 0.15 s, so that speech
// is never cut at its edges and the pause is still heard as one.
constexpr std::int64_t kSkippableSilenceSamples = kPlayerRate;
constexpr std::int64_t kSilenceKeptEachSide = kPlayerRate * 15 / 100;

// Automatic volume: the loudness every recording is brought to, the most it is raised, and how fast
// the gain follows a running loudness that moves (per second, in dB), in steps too small to hear.
constexpr double kAutoTargetLufs = -18.0;
constexpr double kAutoMostGainDb = 24.0;
constexpr double kAutoGainDbPerSecond = 10.0;
constexpr std::size_t kGainStepSamples = 40;

// The level guard: loud noise that the analysis has found (noise spans) is played no louder than
// this RMS, whatever the volume and the automatic volume. The automatic volume brings speech to
// -18 LUFS and calls sit between about -18 and -26; white-ish noise at -24 dBFS RMS measures about
// -22.5 LUFS at 8 kHz, so unrecognised noise is never louder than the calls around it: noise at
// -3 dBFS RMS (the crafted V- noise) comes 21 dB down, from a level that hurts in a headset to that
// of speech. The gain falls within kGuardAheadSamples before a span (up to 12 dB per gain step, so
// that the noise's first sample already plays low) and rises at 0.5 dB a step after it.
constexpr double kGuardRmsDbfs = -24.0;
constexpr std::int64_t kGuardAheadSamples = kPlayerRate / 50;
const double kGuardMostFall = std::pow(10.0, -12.0 / 20);
const double kGuardMostRise = std::pow(10.0, 0.5 / 20);

// Rewind on resume: 1 s after a pause of up to 5 s, rising linearly to 3 s after a minute or more.
std::int64_t ResumeRewindSamples(std::int64_t pausedMicros) {
    const double seconds = static_cast<double>(std::max<std::int64_t>(pausedMicros, 0)) / 1e6;
    const double back = 1.0 + 2.0 * std::clamp((seconds - 5.0) / 55.0, 0.0, 1.0);
    return std::llround(back * kPlayerRate);
}

// The automatic volume with the manual one on top, applied in one product, so the limiter sees the
// peaks of the sound as it is played.
const double kMostCombinedGain = kMaxLinearGain * std::pow(10.0, kAutoMostGainDb / 20.0);

QString SystemText(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

struct OpenedWav {
    std::unique_ptr<QFile> file;
    std::int64_t dataOffset = 0;
    std::int64_t presentSamples = 0;    // what the file holds now
    std::int64_t announcedSamples = 0;  // what its header promises
};

// Opens a WAV file for reading and finds its samples. Returns an empty reason on success. This is
// the player's one use of the WAV reader.
QString OpenWav(const QString& path, OpenedWav* wav) {
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty())
        return SystemText(ENOENT);
    // O_NONBLOCK keeps a FIFO from hanging the caller; only regular files are played.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return SystemText(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int err = errno;
        ::close(fd);
        return SystemText(err);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return S_ISDIR(info.st_mode) ? SystemText(EISDIR) : QStringLiteral("The file is not a regular file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return file->errorString();
    }
    const std::int64_t fileSize = info.st_size;
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::int64_t>(fileSize, kWavHeadBytes)));
    const qint64 got = file->read(reinterpret_cast<char*>(head.data()), std::ssize(head));
    if (got < 0)
        return file->errorString();
    head.resize(static_cast<std::size_t>(got));
    WavLayout present;
    if (std::string problem; !ParseWavHeader(head, static_cast<std::uint64_t>(fileSize), &present, &problem))
        return QString::fromStdString(problem);
    // The same header read as if the file were as long as it says: what a writer will deliver.
    WavLayout announced;
    ParseWavHeader(head, std::numeric_limits<std::int64_t>::max(), &announced, nullptr);

    wav->file = std::move(file);
    wav->dataOffset = present.dataOffset;
    wav->presentSamples = present.sampleCount;
    wav->announcedSamples = std::max(announced.sampleCount, present.sampleCount);
    return {};
}

QString ProblemText(const SinkProblem& problem) {
    switch (problem.kind) {
        case SinkProblem::Kind::NoServer:
            return QStringLiteral("No sound output is available: the sound server is not running.");
        case SinkProblem::Kind::NoAnswer: return QStringLiteral("The sound server does not answer.");
        case SinkProblem::Kind::Refused:
            return QStringLiteral("The sound server refused the sound output (error %1).").arg(problem.error);
        case SinkProblem::Kind::ServerGone:
            return QStringLiteral(
                "The sound output stopped: the sound server went away. Playback goes on when it returns.");
        case SinkProblem::Kind::StreamFailed:
            return QStringLiteral(
                "The sound output stopped unexpectedly. Playback goes on as soon as it is restarted.");
    }
    return {};
}

}  // namespace

// Everything that touches the file and the sink. The engine's calls and the sink's questions both
// come with the sink's lock held, so they never overlap; what the window reads is published apart,
// under a lock of its own that is held only to copy a few numbers.
class PlaybackCore final : public SoundSink::Client {
public:
    using State = PlaybackEngine::State;

    PlaybackCore(PlaybackEngine* engine, std::unique_ptr<SoundSink> sink) : engine_(engine), sink_(std::move(sink)) {}

    SoundSink& sink() { return *sink_; }
    std::atomic<double> gain{1.0};

    struct Published {
        State state = State::Closed;
        std::int64_t position = 0;  // heard, in recording samples, at anchorMicros
        std::int64_t length = 0;
        std::int64_t anchorMicros = 0;
        double rate = 1.0;
        bool running = false;      // the position moves on with the clock
        std::int64_t ceiling = 0;  // the last sample handed to the sink stands for this place
    };

    Published Snapshot() const {
        std::lock_guard lock(publishedMutex_);
        return published_;
    }

    qint64 PositionMs() const {
        const Published now = Snapshot();
        if (now.state == State::Closed)
            return 0;
        std::int64_t position = now.position;
        if (now.running) {
            const double elapsed = static_cast<double>(sink_->ClockMicros() - now.anchorMicros) * kPlayerRate / 1e6;
            const double ahead = std::clamp(elapsed, 0.0, static_cast<double>(kMostToldAheadSamples)) * now.rate;
            position = std::min<std::int64_t>(position + std::llround(ahead), std::max(now.ceiling, now.position));
        }
        return std::clamp<std::int64_t>(position, 0, now.length) / kSamplesPerMs;
    }

    // ---- the engine's calls, with the sink's lock held ----

    QString Open(const QString& path, PlaybackEngine::SamplesAvailable available) {
        Close();
        OpenedWav wav;
        if (QString problem = OpenWav(path, &wav); !problem.isEmpty())
            return problem;
        file_ = std::move(wav.file);
        dataOffset_ = wav.dataOffset;
        available_ = std::move(available);
        // A complete file plays what it holds; one still being written is as long as it will be.
        endSample_ = available_ ? wav.announcedSamples : wav.presentSamples;
        position_ = 0;
        exemptAt_.reset();
        rewindDue_ = false;
        autoGainSettled_ = false;
        state_ = State::Stopped;
        Publish();
        return {};
    }

    void Close() {
        StopStream();
        file_.reset();
        available_ = {};
        endSample_ = 0;
        position_ = 0;
        state_ = State::Closed;
        Publish();
    }

    std::optional<QString> Play() {
        if (state_ == State::Closed || state_ == State::Playing)
            return std::nullopt;
        if (HeardPosition() >= endSample_) {
            // Played to the end: start again from the beginning.
            StopStream();
            position_ = 0;
            exemptAt_.reset();
        } else if (state_ == State::Paused && rewindDue_ && resumeRewind_) {
            // The listener lost the thread of what was said: it starts again a little before.
            const std::int64_t back = ResumeRewindSamples(sink_->ClockMicros() - pausedAtMicros_);
            const std::int64_t from = std::max<std::int64_t>(position_ - back, 0);
            if (streaming_) {
                PrepareFrom(from);
                if (!lost_)
                    sink_->Flush();
            } else {
                position_ = from;
            }
        }
        rewindDue_ = false;
        if (state_ == State::Paused && streaming_) {
            sink_->SetCorked(false);
            state_ = State::Playing;
            Publish();
            return std::nullopt;
        }
        if (position_ >= endSample_) {
            state_ = State::Playing;
            Publish();
            FinishLater();
            return std::nullopt;
        }
        const State before = state_;
        state_ = State::Playing;
        if (std::optional<QString> problem = StartStream()) {
            state_ = before;
            Publish();
            return problem;
        }
        Publish();
        return std::nullopt;
    }

    void Pause() {
        if (state_ != State::Playing)
            return;
        if (streaming_) {
            sink_->SetCorked(true);
            HeardPosition();
        }
        rewindDue_ = true;
        pausedAtMicros_ = sink_->ClockMicros();
        state_ = State::Paused;
        Publish();
    }

    void Stop() {
        if (state_ == State::Closed)
            return;
        StopStream();
        rewindDue_ = false;
        state_ = State::Stopped;
        Publish();
    }

    void Seek(qint64 milliseconds) {
        if (state_ == State::Closed)
            return;
        const std::int64_t sample =
            milliseconds >= endSample_ / kSamplesPerMs ? endSample_ : std::max<qint64>(milliseconds, 0) * kSamplesPerMs;
        exemptAt_ = sample;
        rewindDue_ = false;
        if (state_ == State::Playing && sample >= endSample_) {
            // A play sought to the end ends there.
            StopStream();
            position_ = endSample_;
            Publish();
            FinishLater();
            return;
        }
        if (streaming_) {
            // What the stream holds was made for the old place: the new place replaces it.
            PrepareFrom(sample);
            if (!lost_)
                sink_->Flush();
        } else {
            position_ = sample;
        }
        Publish();
    }

    // The stream goes on: what the stretch made at the old speed is played out, and what it makes
    // from now on is at the new one.
    void SetRate(double rate) {
        const double clamped = std::isnan(rate) ? 1.0 : std::clamp(rate, TimeStretch::kMinRate, TimeStretch::kMaxRate);
        if (clamped == rate_)
            return;
        HeardPosition();
        rate_ = clamped;
        stretch_.SetRate(clamped);
        Publish();
    }
    double Rate() const { return rate_; }

    void SetSpeechMap(std::shared_ptr<const RecordingAnalysis> analysis) {
        speech_ = std::move(analysis);
        segments_.clear();
        noise_.clear();
        speechFinished_ = false;
        analysedSamples_ = 0;
    }
    void SetSkipSilence(bool on) { skipSilence_ = on; }
    void SetRedaction(std::vector<SampleSpan> spans) { redaction_ = std::move(spans); }
    void SetDenoise(bool on) {
        denoise_ = on;
        denoiseSynced_ = false;
    }
    bool Denoise() const { return denoise_; }
    bool SkipSilence() const { return skipSilence_; }
    void SetAutoVolume(bool on) { autoVolume_ = on; }
    bool AutoVolume() const { return autoVolume_; }
    void SetResumeRewind(bool on) { resumeRewind_ = on; }
    bool ResumeRewind() const { return resumeRewind_; }

    void SetLoop(std::optional<std::pair<std::int64_t, std::int64_t>> loop) {
        loop_ = loop;
        if (!loop_ || !streaming_)
            return;
        // B set at the place heard (the usual way to set it): the reading is already past it, so
        // the loop goes round from here rather than on the next pass. The place was read a moment
        // before this call (a key press, the window's tick), and the sound has gone on since: a
        // B that the place heard has just passed is that same press.
        const std::int64_t heard = HeardPosition();
        if (heard >= loop_->first && heard <= loop_->second + kLatePressSamples && nextSample_ > loop_->second) {
            PrepareFrom(loop_->first);
            if (!lost_)
                sink_->Flush();
            Publish();
        }
    }
    std::optional<std::pair<std::int64_t, std::int64_t>> Loop() const { return loop_; }
    std::int64_t EndSample() const { return endSample_; }

    // With nothing left to play no stream would report an end: the play ends as soon as it begins,
    // though not inside the call that started it.
    void FinishLater() {
        QTimer::singleShot(0, engine_, [this] {
            {
                SinkLock lock(*sink_);
                if (state_ == State::Playing && !streaming_)
                    Finish();
            }
            engine_->Sync();
        });
    }

    // ---- the sink's questions, with its lock held ----

    Pulled Fill(std::span<std::int16_t> samples) override {
        if (!streaming_ || lost_)
            return {};
        std::size_t count = 0;
        while (count < samples.size()) {
            // The limiter gives out what it has seen far enough past.
            if (const std::size_t given = limiter_.Pop(samples.subspan(count)); given > 0) {
                count += given;
                handed_ += static_cast<std::int64_t>(given);
                continue;
            }
            // No more is read than the answer needs: what the stretch holds ready was made at the
            // speed of its time, and a new speed should start with as little of the old as can be.
            const auto wanted = samples.size() - count + PeakLimiter::kDelay - limiter_.Held();
            const auto needed = static_cast<double>(wanted) * rate_;
            if (stretch_.ReadySamples() == 0 &&
                !ReadInput(std::max<std::int64_t>(std::llround(std::ceil(needed)), 1))) {
                if (stretch_.ReadySamples() > 0 || limiter_.Held() == 0)
                    break;
                // The end: what the limiter holds goes out. Caught up with a writer, it goes out
                // too, so that what has been converted is heard.
                if (exhausted_)
                    limiter_.Finish();
                else
                    limiter_.Release();
                if (limiter_.Ready() == 0)
                    break;
                continue;
            }
            // Where the reading jumped, the samples after the jump stand for the place it jumped to.
            if (const std::int64_t place = PlaceReadOut(); place != placeOfHanded_.back().recording)
                placeOfHanded_.push_back({readOut_, place});
            output_.resize(std::min(wanted, stretch_.ReadySamples()));
            const std::int64_t place = PlaceReadOut();
            const std::size_t got = stretch_.Read(output_);
            if (got == 0)
                continue;
            // The volume applies to what the stretch made, as it goes into the limiter.
            ApplyVolume(std::span(output_).first(got), place);
            readOut_ += static_cast<std::int64_t>(got);
            // Each read is placed on its own: a read never spans a jump of the reading at 1x, so a
            // skipped silence or a loop moves the position exactly where it is heard.
            placeOfHanded_.push_back({readOut_, PlaceReadOut()});
        }
        HeardPosition();
        Publish();
        return {count, exhausted_ && stretch_.ReadySamples() == 0 && limiter_.Held() == 0};
    }

    void Timing() override {
        HeardPosition();
        Publish();
    }

    void Drained() override {
        if (state_ == State::Playing && streaming_) {
            Finish();
            Notify();
        }
    }

    // Where the sound stopped is where it goes on: the producer starts again from there, and the
    // sink's next stream asks from it.
    void Lost(SinkProblem problem) override {
        if (!streaming_)
            return;
        lost_ = true;
        PrepareFrom(position_);
        if (!toldLoss_)
            Tell(ProblemText(problem));
        toldLoss_ = true;
        Publish();
        Notify();
    }

    void Back() override {
        if (!streaming_)
            return;
        lost_ = false;
        toldLoss_ = false;
        PrepareFrom(position_);
        Publish();
        PlaybackEngine* engine = engine_;
        QMetaObject::invokeMethod(
            engine, [engine] { emit engine->SoundRestored(); }, Qt::QueuedConnection);
    }

private:
    // A place in the stream (samples handed since it began or was flushed) and the place in the
    // recording the sample there stands for; what lies between is told by proportion. The samples
    // the limiter holds are handed in the order they were read from the stretch, so a place is
    // marked when the stretch gives the sample out and holds when the sink hears it.
    struct Place {
        std::int64_t handed;
        std::int64_t recording;
    };

    std::optional<QString> StartStream() {
        if (!PrepareFrom(position_))
            return file_->errorString();
        streaming_ = true;
        lost_ = false;
        toldLoss_ = false;
        if (std::optional<SinkProblem> problem = sink_->Start({kPlayerRate, 1}, this)) {
            streaming_ = false;
            return ProblemText(*problem);
        }
        return std::nullopt;
    }

    void StopStream() {
        if (!streaming_)
            return;
        HeardPosition();
        sink_->Stop();
        streaming_ = false;
        lost_ = false;
    }

    // Sets the producer to make the stream from `sample` on.
    bool PrepareFrom(std::int64_t sample) {
        position_ = sample;
        streamStart_ = sample;
        nextSample_ = sample;
        handed_ = 0;
        readOut_ = 0;
        limiter_.Reset();
        heardAny_ = false;
        placeOfHanded_.assign(1, Place{0, sample});
        fed_ = 0;
        pieces_.assign(1, Piece{0, sample});
        exhausted_ = false;
        flushed_ = false;
        stretch_.Clear();
        denoiseSynced_ = false;
        filePlace_ = -1;
        return file_ && file_->seek(dataOffset_ + sample * kWavBytesPerSample);
    }

    // The place heard now, as far as the sink knows it; kept in position_. A corked stream is heard
    // no further, whatever the server's timing, which may still be from before a seek's flush.
    std::int64_t HeardPosition() {
        if (!streaming_ || lost_ || state_ == State::Paused)
            return position_;
        const std::optional<std::int64_t> heard = sink_->HeardSamples();
        if (!heard)
            return position_;
        const std::int64_t at = std::min(*heard, handed_);
        while (placeOfHanded_.size() >= 2 && placeOfHanded_[1].handed <= at)
            placeOfHanded_.pop_front();
        const Place& from = placeOfHanded_.front();
        std::int64_t place = from.recording;
        if (placeOfHanded_.size() >= 2 && at > from.handed) {
            const Place& to = placeOfHanded_[1];
            place += (to.recording - from.recording) * (at - from.handed) / (to.handed - from.handed);
        }
        heardAny_ = at > 0;
        // A loop goes back before where the stream began.
        position_ = std::clamp<std::int64_t>(place, 0, endSample_);
        return position_;
    }

    // Where reading must pause for now: the end of the recording, or what a writer has delivered.
    std::int64_t ReadableEnd() {
        if (!available_)
            return endSample_;
        const std::int64_t written = available_();
        if (written == PlaybackEngine::kWriterDone) {
            available_ = {};
            const std::int64_t inFile = (file_->size() - dataOffset_) / kWavBytesPerSample;
            endSample_ = std::clamp<std::int64_t>(inFile, nextSample_, endSample_);
            return endSample_;
        }
        return std::clamp<std::int64_t>(written, 0, endSample_);
    }

    // Hands the time stretch the next part of the file; at the end, lets the tail it holds back for
    // its analysis out. False when there is nothing more to give it now.
    bool ReadInput(std::int64_t most) {
        std::int64_t limit = ReadableEnd();
        const std::int64_t readable = limit;
        // The reading jumps (a silence skipped, a loop gone round) where the stream goes on without
        // a break; a read stops at the next such place.
        if (std::optional<Jump> jump = NextJump(); jump && jump->at <= nextSample_ && jump->to <= limit) {
            nextSample_ = jump->to;
            if (pieces_.back().fed == fed_)
                pieces_.back().recording = nextSample_;
            else
                pieces_.push_back({fed_, nextSample_});
        }
        if (std::optional<Jump> jump = NextJump())
            limit = std::min(limit, std::max(jump->at, nextSample_));
        const std::int64_t want = std::min({kReadChunkSamples, most, limit - nextSample_});
        if (want <= 0) {
            if (nextSample_ < endSample_)
                return false;  // caught up with a writer: the sink asks again
            if (!flushed_) {
                stretch_.Flush();
                flushed_ = true;
                return true;
            }
            exhausted_ = true;
            return false;
        }
        const std::int64_t samples = denoise_ ? ReadDenoised(want, readable) : ReadRaw(nextSample_, want, input_);
        if (samples <= 0)
            return false;  // waiting for a writer (or the denoiser's first second)
        stretch_.Write(std::span(input_).first(static_cast<std::size_t>(samples)));
        nextSample_ += samples;
        fed_ += samples;
        return true;
    }

    // Reads samples [from, from + count) of the file into `out`; returns how many there were. A
    // file that ends short of what it promised (it shrank, or its writer failed) ends there.
    std::int64_t ReadRaw(std::int64_t from, std::int64_t count, std::vector<std::int16_t>& out) {
        out.resize(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
        if (count <= 0)
            return 0;
        if (filePlace_ != from && !file_->seek(dataOffset_ + from * kWavBytesPerSample)) {
            filePlace_ = -1;
            return 0;
        }
        const qint64 got = file_->read(reinterpret_cast<char*>(out.data()), count * kWavBytesPerSample);
        const std::int64_t samples = std::max<qint64>(got, 0) / kWavBytesPerSample;
        if (samples < count) {
            endSample_ = std::min(endSample_, from + samples);
            filePlace_ = -1;  // wherever a partial read left it
        } else {
            filePlace_ = from + samples;
        }
        out.resize(static_cast<std::size_t>(samples));
        // Before anything else hears them (the denoiser, the stretch): nothing of a span leaks.
        if (!redaction_.empty())
            ApplyRedaction(out, static_cast<std::uint64_t>(from), redaction_, RedactFill::Beep);
        return samples;
    }

    // Up to `want` denoised samples from nextSample_ on into input_. The denoiser reads ahead of
    // what it gives (its frames and its delay), up to `readable`; where the reading jumped, it starts
    // afresh, primed with the second before.
    std::int64_t ReadDenoised(std::int64_t want, std::int64_t readable) {
        if (!denoiseSynced_ || denoisedTo_ != nextSample_) {
            const std::int64_t leadFrom = std::max<std::int64_t>(nextSample_ - Denoiser::kPrimeSamples, 0);
            ReadRaw(leadFrom, nextSample_ - leadFrom, raw_);
            denoiser_.Start(raw_);
            denoiseSynced_ = true;
            denoisedTo_ = nextSample_;
            rawTo_ = nextSample_;
        }
        while (std::cmp_less(denoiser_.Ready(), want) && rawTo_ < readable) {
            const std::int64_t asked = std::min(kReadChunkSamples, readable - rawTo_);
            const std::int64_t got = ReadRaw(rawTo_, asked, raw_);
            denoiser_.Write(raw_);
            rawTo_ += got;
            if (got < asked)
                break;
        }
        if (rawTo_ >= endSample_)
            denoiser_.Finish();
        input_.resize(static_cast<std::size_t>(want));
        const auto got = static_cast<std::int64_t>(denoiser_.Read(input_));
        denoisedTo_ += got;
        return got;
    }

    // ---- where the reading jumps: skipped silences and the loop ----

    struct Jump {
        std::int64_t at;  // when the reading gets here
        std::int64_t to;  // it goes on from here
    };

    // The nearest jump from nextSample_ on that a read of kReadChunkSamples could meet.
    std::optional<Jump> NextJump() {
        std::optional<Jump> loop;
        // Inside the loop, or at B having read up to it from before.
        if (loop_ && nextSample_ >= loop_->first &&
            (nextSample_ < loop_->second || (nextSample_ == loop_->second && pieces_.back().recording < loop_->second)))
            loop = Jump{loop_->second, loop_->first};
        std::optional<Jump> skip = skipSilence_ ? NextSkip() : std::nullopt;
        if (skip && loop && skip->at < loop->at) {
            // A silence that runs past B ends the loop's pass there.
            if (skip->to >= loop->at)
                skip->to = loop->to;
            return skip;
        }
        return loop ? loop : skip;
    }

    // Takes in what the analysis found since the last look.
    void RefreshSpeech() {
        if (!speech_ || speechFinished_)
            return;
        // Finished first: every segment is then in what follows.
        const bool finished = speech_->Finished();
        const std::vector<SpeechSegment> more = speech_->SegmentsFrom(segments_.size());
        segments_.insert(segments_.end(), more.begin(), more.end());
        // The last noise span may have grown since.
        const std::size_t known = noise_.empty() ? 0 : noise_.size() - 1;
        const std::vector<NoiseSpan> noise = speech_->NoiseFrom(known);
        noise_.resize(known);
        noise_.insert(noise_.end(), noise.begin(), noise.end());
        if (finished) {
            speechFinished_ = true;
            analysedSamples_ = speech_->Summary().samples;
        }
    }

    // The skip of the next known silence longer than a second that the reading has not passed: a
    // silence between two segments, before the first one, or after the last one once the analysis
    // has finished. The silence a seek landed in is played from there.
    std::optional<Jump> NextSkip() {
        RefreshSpeech();
        const std::int64_t from = nextSample_;
        // The first segment beginning after `from`: the silence before it is the first candidate.
        auto next = std::upper_bound(segments_.begin(), segments_.end(), from,
                                     [](std::int64_t at, const SpeechSegment& s) { return at < s.beginSample; });
        for (;; ++next) {
            const std::int64_t begin = next == segments_.begin() ? 0 : std::prev(next)->endSample;
            std::int64_t end = 0;
            if (next != segments_.end())
                end = next->beginSample;
            else if (speechFinished_)
                end = analysedSamples_;
            else
                return std::nullopt;  // the silence after the last segment found may still be speech's
            const std::int64_t skipFrom = begin + kSilenceKeptEachSide;
            const std::int64_t skipTo = end - kSilenceKeptEachSide;
            if (skipFrom >= from + kReadChunkSamples)
                return std::nullopt;  // no read from here meets it
            const bool sought = exemptAt_ && *exemptAt_ >= begin && *exemptAt_ < end;
            if (end - begin > kSkippableSilenceSamples && skipTo > from && !sought)
                return Jump{std::max(skipFrom, from), skipTo};
            if (next == segments_.end())
                return std::nullopt;
        }
    }

    // The place in the recording of what the stretch has given out so far.
    std::int64_t PlaceReadOut() {
        const std::int64_t at = fed_ - stretch_.QueuedInputSamples();
        while (pieces_.size() >= 2 && pieces_[1].fed <= at)
            pieces_.pop_front();
        return pieces_.front().recording + (at - pieces_.front().fed);
    }

    // ---- automatic volume ----

    // The gain that brings the recording's loudness so far to the target; 1 without speech or
    // without a measured loudness.
    double AutoTarget() {
        if (!autoVolume_ || !speech_)
            return 1.0;
        RefreshSpeech();
        const std::optional<double> lufs = speech_->LoudnessSoFar();
        if (segments_.empty() || !lufs)
            return 1.0;
        return std::pow(10.0, std::min(kAutoTargetLufs - *lufs, kAutoMostGainDb) / 20.0);
    }

    // The guard's gain for play at `place` in the recording with `gain` applied: what brings the
    // loudest noise span within kGuardAheadSamples to kGuardRmsDbfs; 1 where there is none.
    double GuardTarget(std::int64_t place, double applied) const {
        auto after = std::upper_bound(noise_.begin(), noise_.end(), place + kGuardAheadSamples,
                                      [](std::int64_t at, const NoiseSpan& span) { return at < span.beginSample; });
        double target = 1.0;
        for (; after != noise_.begin(); --after) {
            const NoiseSpan& span = *std::prev(after);
            if (span.endSample <= place)
                break;
            const double level = span.rmsDbfs + LinearGainToDb(applied);
            if (level > kGuardRmsDbfs)
                target = std::min(target, std::pow(10.0, (kGuardRmsDbfs - level) / 20));
        }
        return target;
    }

    // `samples` were read from the stretch starting at recording place `place`.
    void ApplyVolume(std::span<const std::int16_t> samples, std::int64_t place) {
        const double manual = gain.load(std::memory_order_relaxed);
        if (speech_)
            RefreshSpeech();
        const double target = AutoTarget();
        if (!autoGainSettled_ && readOut_ == 0) {
            // A stream's first sound starts at the gain it should have, not with a fade.
            autoGain_ = target;
        }
        autoGainSettled_ = true;
        const double most = std::pow(10.0, kAutoGainDbPerSecond / 20.0 * kGainStepSamples / kPlayerRate);
        for (std::size_t at = 0; at < samples.size(); at += kGainStepSamples) {
            autoGain_ = std::clamp(target, autoGain_ / most, autoGain_ * most);
            const double combined = std::clamp(manual * autoGain_, 0.0, kMostCombinedGain);
            const double guard = GuardTarget(place + std::llround(static_cast<double>(at) * rate_), combined);
            guardGain_ = readOut_ == 0 && at == 0 ? guard
                                                  : std::clamp(guard, guardGain_ * kGuardMostFall,
                                                               std::min(1.0, guardGain_ * kGuardMostRise));
            for (const std::int16_t sample : samples.subspan(at, std::min(kGainStepSamples, samples.size() - at)))
                limiter_.Push(sample, combined * guardGain_);
        }
    }

    // A play that ran to the end leaves the engine stopped at the end.
    void Finish() {
        StopStream();
        position_ = endSample_;
        state_ = State::Stopped;
        Publish();
    }

    void Publish() {
        Published now;
        now.state = state_;
        now.position = position_;
        now.length = endSample_;
        now.anchorMicros = sink_->ClockMicros();
        now.rate = rate_;
        // Before the first sound of a stream is heard, its place does not move.
        now.running = state_ == State::Playing && streaming_ && !lost_ && heardAny_;
        now.ceiling = placeOfHanded_.empty() ? position_ : placeOfHanded_.back().recording;
        std::lock_guard lock(publishedMutex_);
        published_ = now;
    }

    void Tell(const QString& reason) {
        qCWarning(logEngine) << "sound problem:" << reason;
        PlaybackEngine* engine = engine_;
        QMetaObject::invokeMethod(
            engine, [engine, reason] { emit engine->SoundProblem(reason); }, Qt::QueuedConnection);
    }

    void Notify() {
        PlaybackEngine* engine = engine_;
        QMetaObject::invokeMethod(
            engine, [engine] { engine->Sync(); }, Qt::QueuedConnection);
    }

    PlaybackEngine* engine_;
    State state_ = State::Closed;
    std::unique_ptr<QFile> file_;
    std::int64_t dataOffset_ = 0;
    std::int64_t endSample_ = 0;
    PlaybackEngine::SamplesAvailable available_;

    // The place heard (or to start from, with no stream).
    std::int64_t position_ = 0;
    // The stream: it started at streamStart_, the file has been read up to nextSample_, and handed_
    // samples have gone to the sink since it began or was flushed.
    bool streaming_ = false;
    bool lost_ = false;      // the sink lost its stream and brings it back
    bool toldLoss_ = false;  // a lost stream is said once, until sound plays again
    bool heardAny_ = false;
    std::int64_t streamStart_ = 0;
    std::int64_t nextSample_ = 0;
    std::int64_t handed_ = 0;
    std::int64_t readOut_ = 0;         // samples read from the stretch since then; the limiter holds the rest
    std::deque<Place> placeOfHanded_;  // from the oldest place not yet heard on
    bool exhausted_ = false;
    bool flushed_ = false;  // the time stretch was told the input ended
    // The stretch has been fed fed_ samples since the stream began or was flushed; pieces_ tells
    // where in the recording each run of them between two jumps came from.
    struct Piece {
        std::int64_t fed;
        std::int64_t recording;
    };
    std::int64_t fed_ = 0;
    std::deque<Piece> pieces_;

    // The speech map and what the engine knows of it so far.
    std::shared_ptr<const RecordingAnalysis> speech_;
    std::vector<SpeechSegment> segments_;
    bool speechFinished_ = false;
    std::int64_t analysedSamples_ = 0;
    bool skipSilence_ = false;
    std::optional<std::int64_t> exemptAt_;  // where a seek landed: its silence plays from there

    bool autoVolume_ = false;
    double autoGain_ = 1.0;         // the automatic gain now, following its target
    std::vector<NoiseSpan> noise_;  // the loud noise the analysis found so far
    double guardGain_ = 1.0;        // the level guard's gain now, following its target
    bool autoGainSettled_ = false;  // autoGain_ has been used since the recording was opened

    std::optional<std::pair<std::int64_t, std::int64_t>> loop_;  // [A, B) in samples

    bool resumeRewind_ = false;
    bool rewindDue_ = false;  // paused, and not sought since
    std::int64_t pausedAtMicros_ = 0;

    double rate_ = 1.0;  // recording samples per sample heard: the playback speed
    TimeStretch stretch_;
    std::vector<std::int16_t> input_;
    std::int64_t filePlace_ = -1;  // the sample the file is positioned at; -1: unknown

    // Less hiss: the samples go through the denoiser before the stretch.
    bool denoise_ = false;
    bool denoiseSynced_ = false;  // the denoiser's stretch of sound is the one being read
    Denoiser denoiser_;
    std::int64_t denoisedTo_ = 0;  // the next sample it gives stands for this place
    std::int64_t rawTo_ = 0;       // ... and it has been written the file up to here
    std::vector<std::int16_t> raw_;
    std::vector<std::int16_t> output_;  // read from the stretch, on the way into the limiter
    PeakLimiter limiter_;
    // Played as the redaction tone (protect).
    std::vector<SampleSpan> redaction_;

    mutable std::mutex publishedMutex_;
    Published published_;

    // Last: it goes first, and asks nothing of what is above once it is gone.
    std::unique_ptr<SoundSink> sink_;
};

PlaybackEngine::PlaybackEngine(QObject* parent) : PlaybackEngine(std::make_unique<PulseOutput>(), parent) {}

PlaybackEngine::PlaybackEngine(std::unique_ptr<SoundSink> sink, QObject* parent)
    : QObject(parent), core_(std::make_unique<PlaybackCore>(this, std::move(sink))) {
    qRegisterMetaType<PlaybackEngine::State>("recplay::PlaybackEngine::State");
}

PlaybackEngine::~PlaybackEngine() {
    SinkLock lock(core_->sink());
    core_->Close();
}

bool PlaybackEngine::Open(const QString& path, QString* reason, SamplesAvailable available) {
    QString problem;
    {
        SinkLock lock(core_->sink());
        problem = core_->Open(path, std::move(available));
    }
    Sync();
    if (!problem.isEmpty())
        qCWarning(logEngine) << "cannot open" << path << ":" << problem;
    else
        qCInfo(logEngine) << "opened" << path << Length() << "ms";
    if (!problem.isEmpty() && reason)
        *reason = problem;
    return problem.isEmpty();
}

void PlaybackEngine::Close() {
    {
        SinkLock lock(core_->sink());
        core_->Close();
    }
    Sync();
}

void PlaybackEngine::Play() {
    std::optional<QString> problem;
    {
        SinkLock lock(core_->sink());
        problem = core_->Play();
    }
    Sync();
    if (problem)
        QMetaObject::invokeMethod(
            this, [this, reason = *problem] { emit SoundProblem(reason); }, Qt::QueuedConnection);
}

void PlaybackEngine::Pause() {
    {
        SinkLock lock(core_->sink());
        core_->Pause();
    }
    Sync();
}

void PlaybackEngine::Stop() {
    {
        SinkLock lock(core_->sink());
        core_->Stop();
    }
    Sync();
}

void PlaybackEngine::Seek(qint64 milliseconds) {
    {
        SinkLock lock(core_->sink());
        core_->Seek(milliseconds);
    }
    Sync();
}

qint64 PlaybackEngine::Position() const {
    return core_->PositionMs();
}

qint64 PlaybackEngine::Length() const {
    return core_->Snapshot().length / kSamplesPerMs;
}

void PlaybackEngine::SetRate(double rate) {
    SinkLock lock(core_->sink());
    core_->SetRate(rate);
}

double PlaybackEngine::Rate() const {
    return core_->Snapshot().rate;
}

void PlaybackEngine::SetVolume(double gain) {
    core_->gain.store(std::clamp(gain, 0.0, kMaxVolume), std::memory_order_relaxed);
}

double PlaybackEngine::Volume() const {
    return core_->gain.load(std::memory_order_relaxed);
}

void PlaybackEngine::SetSpeechMap(std::shared_ptr<const RecordingAnalysis> analysis) {
    SinkLock lock(core_->sink());
    core_->SetSpeechMap(std::move(analysis));
}

void PlaybackEngine::SetSkipSilence(bool on) {
    SinkLock lock(core_->sink());
    core_->SetSkipSilence(on);
}

bool PlaybackEngine::SkipSilence() const {
    SinkLock lock(core_->sink());
    return core_->SkipSilence();
}

void PlaybackEngine::SetRedaction(std::vector<SampleSpan> spans) {
    SinkLock lock(core_->sink());
    core_->SetRedaction(std::move(spans));
}

void PlaybackEngine::SetDenoise(bool on) {
    SinkLock lock(core_->sink());
    core_->SetDenoise(on);
}

bool PlaybackEngine::Denoise() const {
    SinkLock lock(core_->sink());
    return core_->Denoise();
}

void PlaybackEngine::SetAutoVolume(bool on) {
    SinkLock lock(core_->sink());
    core_->SetAutoVolume(on);
}

bool PlaybackEngine::AutoVolume() const {
    SinkLock lock(core_->sink());
    return core_->AutoVolume();
}

void PlaybackEngine::SetResumeRewind(bool on) {
    SinkLock lock(core_->sink());
    core_->SetResumeRewind(on);
}

bool PlaybackEngine::ResumeRewind() const {
    SinkLock lock(core_->sink());
    return core_->ResumeRewind();
}

void PlaybackEngine::SetLoop(qint64 aMs, qint64 bMs) {
    {
        SinkLock lock(core_->sink());
        const std::int64_t end = core_->EndSample();
        const std::int64_t a = std::clamp<std::int64_t>(std::min(aMs, bMs), 0, end / kSamplesPerMs) * kSamplesPerMs;
        const std::int64_t b =
            std::min(std::clamp<std::int64_t>(std::max(aMs, bMs), 0, end / kSamplesPerMs) * kSamplesPerMs, end);
        if (b - a < kShortestLoopMs * kSamplesPerMs)
            core_->SetLoop(std::nullopt);
        else
            core_->SetLoop(std::pair{a, b});
    }
    Sync();
}

void PlaybackEngine::ClearLoop() {
    SinkLock lock(core_->sink());
    core_->SetLoop(std::nullopt);
}

std::optional<PlaybackEngine::LoopSpan> PlaybackEngine::Loop() const {
    SinkLock lock(core_->sink());
    const auto loop = core_->Loop();
    if (!loop)
        return std::nullopt;
    return LoopSpan{loop->first / kSamplesPerMs, loop->second / kSamplesPerMs};
}

void PlaybackEngine::Sync() {
    const State now = core_->Snapshot().state;
    if (now == state_)
        return;
    state_ = now;
    qCDebug(logEngine) << "state" << now << "at" << Position() << "ms";
    emit StateChanged(now);
}

}  // namespace recplay

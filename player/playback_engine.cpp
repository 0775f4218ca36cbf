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
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "decode/wav.h"
#include "player/gain.h"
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
        bool running = false;        // the position moves on with the clock
        std::int64_t ceiling = 0;    // the last sample handed to the sink stands for this place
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
        }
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
        state_ = State::Paused;
        Publish();
    }

    void Stop() {
        if (state_ == State::Closed)
            return;
        StopStream();
        state_ = State::Stopped;
        Publish();
    }

    void Seek(qint64 milliseconds) {
        if (state_ == State::Closed)
            return;
        const std::int64_t sample =
            milliseconds >= endSample_ / kSamplesPerMs ? endSample_ : std::max<qint64>(milliseconds, 0) * kSamplesPerMs;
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
            // No more is read than the answer needs: what the stretch holds ready was made at the
            // speed of its time, and a new speed should start with as little of the old as can be.
            const auto needed = static_cast<double>(samples.size() - count) * rate_;
            if (stretch_.ReadySamples() == 0 && !ReadInput(std::max<std::int64_t>(std::llround(std::ceil(needed)), 1)))
                break;
            count += stretch_.Read(samples.subspan(count));
        }
        // The volume applies to what the stretch made, as it is handed over.
        ApplyGain(samples.first(count), gain.load(std::memory_order_relaxed));
        if (count > 0) {
            handed_ += static_cast<std::int64_t>(count);
            placeOfHanded_.push_back({handed_, nextSample_ - stretch_.QueuedInputSamples()});
        }
        HeardPosition();
        Publish();
        return {count, exhausted_ && stretch_.ReadySamples() == 0};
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
        QMetaObject::invokeMethod(engine, [engine] { emit engine->SoundRestored(); }, Qt::QueuedConnection);
    }

private:
    // A place in the stream (samples handed since it began or was flushed) and the place in the
    // recording the sample there stands for; what lies between is told by proportion.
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
        heardAny_ = false;
        placeOfHanded_.assign(1, Place{0, sample});
        exhausted_ = false;
        flushed_ = false;
        stretch_.Clear();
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
        position_ = std::clamp(place, streamStart_, endSample_);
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
        const std::int64_t limit = ReadableEnd();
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
        input_.resize(static_cast<std::size_t>(want));
        const qint64 got = file_->read(reinterpret_cast<char*>(input_.data()), want * kWavBytesPerSample);
        const std::int64_t samples = std::max<qint64>(got, 0) / kWavBytesPerSample;
        if (samples < want) {
            // The file ends short of what it promised (it shrank, or its writer failed): what was
            // read is all there is.
            endSample_ = nextSample_ + samples;
            file_->seek(dataOffset_ + endSample_ * kWavBytesPerSample);
        }
        input_.resize(static_cast<std::size_t>(samples));
        stretch_.Write(input_);
        nextSample_ += samples;
        return true;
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
        PlaybackEngine* engine = engine_;
        QMetaObject::invokeMethod(
            engine, [engine, reason] { emit engine->SoundProblem(reason); }, Qt::QueuedConnection);
    }

    void Notify() {
        PlaybackEngine* engine = engine_;
        QMetaObject::invokeMethod(engine, [engine] { engine->Sync(); }, Qt::QueuedConnection);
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
    std::deque<Place> placeOfHanded_;  // from the oldest place not yet heard on
    bool exhausted_ = false;
    bool flushed_ = false;  // the time stretch was told the input ended
    double rate_ = 1.0;     // recording samples per sample heard: the playback speed
    TimeStretch stretch_;
    std::vector<std::int16_t> input_;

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

void PlaybackEngine::Sync() {
    const State now = core_->Snapshot().state;
    if (now == state_)
        return;
    state_ = now;
    emit StateChanged(now);
}

}  // namespace recplay

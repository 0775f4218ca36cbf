#include "player/playback_engine.h"

#include <QElapsedTimer>
#include <QFile>
#include <QIODevice>
#include <QTimer>
#include <algorithm>
#include <span>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "decode/wav.h"
#include "player/gain.h"
#include "player/sound_output.h"
#include "player/time_stretch.h"

namespace recplay {
namespace {

constexpr int kPlayerRate = static_cast<int>(kSampleRate);
constexpr std::int64_t kSamplesPerMs = kPlayerRate / 1000;
// What the sound server holds ahead of what is heard. The audio thread tops it up every few
// milliseconds whatever the window does; this only has to ride out a late wake-up of that thread,
// and a pause or seek takes effect at once whatever its size.
constexpr qsizetype kSinkBufferBytes = kPlayerRate * kWavBytesPerSample * 3 / 10;
// How many recording samples are read from the file at a time for the time stretch.
constexpr std::int64_t kReadChunkSamples = 1024;
// What a new stream is given at once: far more than the sound heard until the next watch.
constexpr std::int64_t kFirstFeedSamples = kPlayerRate / 10;
// How often the audio thread tops the sink up and looks for the end of play.
constexpr int kWatchIntervalMs = 10;
// How often a play that lost its sound output tries to get it back, and looks for the answer to a try.
constexpr int kReconnectIntervalMs = 500;
constexpr int kReconnectAnswerPollMs = 20;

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

// Whether the PulseAudio server's socket takes connections: a server that is away is said to be so,
// and no sound output is started for it. Only a local socket can be checked; for any other server
// (or none configured the usual way) the answer is yes and the sound output decides.
bool SoundServerAnswers() {
    QByteArray address = qgetenv("PULSE_SERVER");
    if (address.isEmpty()) {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            return true;
        address = runtime + "/pulse/native";
    } else if (address.startsWith("unix:")) {
        address = address.mid(5);
    } else if (!address.startsWith('/')) {
        return true;
    }
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    if (address.size() >= static_cast<qsizetype>(sizeof where.sun_path))
        return true;
    std::memcpy(where.sun_path, address.constData(), static_cast<std::size_t>(address.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;
    const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0;
    ::close(fd);
    return answers;
}

}  // namespace

// Everything that touches the file and the sound output lives here, on the engine's thread.
class PlaybackWorker final : public QObject {
public:
    using State = PlaybackEngine::State;

    // The timers are children so that they move to the audio thread with the worker.
    explicit PlaybackWorker(PlaybackEngine* engine) : engine_(engine), watch_(this), reconnect_(this) {
        watch_.setInterval(kWatchIntervalMs);
        watch_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&watch_, &QTimer::timeout, this, [this] { Watch(); });
        reconnect_.setInterval(kReconnectIntervalMs);
        QObject::connect(&reconnect_, &QTimer::timeout, this, [this] { Reconnect(); });
    }

    std::atomic<double> gain{1.0};

    State state() const { return state_; }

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
        rest_ = 0;
        state_ = State::Stopped;
        return {};
    }

    void Close() {
        DropStream();
        StopReconnecting();
        file_.reset();
        available_ = {};
        endSample_ = 0;
        rest_ = 0;
        state_ = State::Closed;
    }

    void Play() {
        if (state_ == State::Closed)
            return;
        if (PositionSamples() >= endSample_) {
            // Played to the end: start again from the beginning.
            DropStream();
            rest_ = 0;
        }
        if (state_ == State::Playing && (streaming_ || reconnect_.isActive()))
            return;
        if (state_ == State::Paused && streaming_) {
            output_.Resume();
            watch_.start();
            state_ = State::Playing;
            return;
        }
        if (rest_ >= endSample_) {
            state_ = State::Playing;
            FinishLater();
            return;
        }
        if (QString problem = StartStream(rest_); !problem.isEmpty()) {
            Tell(problem);
            return;
        }
        state_ = State::Playing;
    }

    void Pause() {
        if (state_ != State::Playing)
            return;
        StopReconnecting();
        if (streaming_) {
            watch_.stop();
            output_.Suspend();
            lastHeard_ = PositionSamples();
        }
        state_ = State::Paused;
    }

    void Stop() {
        if (state_ == State::Closed)
            return;
        StopReconnecting();
        DropStream();
        state_ = State::Stopped;
    }

    void Seek(qint64 milliseconds) {
        if (state_ == State::Closed)
            return;
        const std::int64_t sample =
            milliseconds >= LengthMs() ? endSample_ : std::max<qint64>(milliseconds, 0) * kSamplesPerMs;
        AbandonStart();  // it was asked for the old place
        DropStream();
        rest_ = sample;
        if (state_ != State::Playing || reconnect_.isActive())
            return;
        // A play goes on from the new place; at the end it ends there.
        if (sample >= endSample_) {
            FinishLater();
        } else if (QString problem = StartStream(sample); !problem.isEmpty()) {
            state_ = State::Stopped;
            Tell(problem);
        }
    }

    qint64 PositionMs() const { return state_ == State::Closed ? 0 : PositionSamples() / kSamplesPerMs; }
    qint64 LengthMs() const { return endSample_ / kSamplesPerMs; }

    // The playback speed: 0.5..3.0 recording seconds per second heard. A play goes on at once at the new
    // speed from what has been heard: what the sink still held at the old speed is dropped and made
    // again, so a change is heard within the time a new stream takes to start.
    void SetRate(double rate) {
        const double clamped = std::isnan(rate) ? 1.0 : std::clamp(rate, TimeStretch::kMinRate, TimeStretch::kMaxRate);
        if (clamped == rate_)
            return;
        const bool restart = streaming_ && state_ == State::Playing;
        DropStream();
        rate_ = clamped;
        stretch_.SetRate(clamped);
        if (!restart)
            return;
        if (QString problem = StartStream(rest_); !problem.isEmpty()) {
            state_ = State::Stopped;
            Tell(problem);
        }
    }
    double Rate() const { return rate_; }

    void Shutdown() {
        Close();
        watch_.stop();
    }

private:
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

    std::int64_t PositionSamples() const { return streaming_ ? PositionAt(output_.Query()) : rest_; }

    // The position that the stream's `status` tells. Samples handed over since it was taken do not
    // change it: they only move from what is pending to what is queued at the sink.
    std::int64_t PositionAt(const SoundOutput::Status& status) const {
        if (status.outcome != SoundOutput::Outcome::Streaming)
            return lastHeard_;  // a failed stream no longer knows what it played
        // processedUSecs is what the server reports as played; what was handed over and not yet
        // heard is still queued, and the rate stage converts that back into the recording's time.
        const std::int64_t played =
            std::min<std::int64_t>(status.processedUSecs * kPlayerRate / 1'000'000, handedSamples_);
        const std::int64_t queued = handedSamples_ - played + PendingSamples();
        const std::int64_t position =
            nextSample_ - stretch_.QueuedInputSamples() - std::llround(static_cast<double>(queued) * rate_);
        return std::clamp(position, streamStart_, endSample_);
    }

    QString StartStream(std::int64_t sample) {
        if (QString problem = PrepareStream(sample); !problem.isEmpty())
            return problem;
        std::string helperProblem;
        SoundOutput::Status status = output_.Start(kSinkBufferBytes, &helperProblem);
        if (status.outcome != SoundOutput::Outcome::Streaming && status.outcome != SoundOutput::Outcome::NoAnswer &&
            helperProblem.empty()) {
            // The output's connection may be spoilt for good by a server that went away and came
            // back: a fresh one is made once more before giving up. (One that did not answer in time
            // is not asked again: a hung server would make the caller wait twice.)
            output_.Restart();
            status = output_.Start(kSinkBufferBytes, &helperProblem);
        }
        if (status.outcome != SoundOutput::Outcome::Streaming) {
            output_.Restart();
            if (!helperProblem.empty())
                return QStringLiteral("The sound output cannot be started: %1")
                    .arg(QString::fromStdString(helperProblem));
            if (status.outcome == SoundOutput::Outcome::NoOutput)
                return QStringLiteral("No sound output device is available.");
            if (status.outcome == SoundOutput::Outcome::Refused)
                return QStringLiteral("The sound server refused the sound output (error %1).").arg(status.error);
            return QStringLiteral("The sound server does not answer.");
        }
        BeginStream(status);
        return {};
    }

    // Everything a new stream from `sample` needs but the sound output itself.
    QString PrepareStream(std::int64_t sample) {
        DropStream();
        rest_ = sample;
        if (!SoundServerAnswers())
            return QStringLiteral("No sound output is available: the sound server is not running.");
        if (!file_->seek(dataOffset_ + sample * kWavBytesPerSample))
            return file_->errorString();
        streamStart_ = sample;
        nextSample_ = sample;
        handedSamples_ = 0;
        exhausted_ = false;
        flushed_ = false;
        stretch_.Clear();
        pending_.clear();
        pendingHead_ = 0;
        lastHeard_ = sample;
        return {};
    }

    // The sound output plays the prepared stream; `started` is its answer to the start.
    void BeginStream(const SoundOutput::Status& started) {
        streaming_ = true;
        toldLoss_ = false;
        // Sound starts at once, without waiting for the sink to ask; the rest of its buffer is filled at
        // the next watch, so that the time stretch's work on it does not hold the start up.
        Feed(started, kFirstFeedSamples);
        watch_.start();
    }

    void DropStream() {
        watch_.stop();
        if (!streaming_)
            return;
        rest_ = PositionSamples();
        streaming_ = false;
        output_.Stop();
    }

    // Tops the sink up with what its `status` says it has room for: the sink holds the sound, this
    // thread only has to come back before it runs dry.
    void Feed(const SoundOutput::Status& status, std::int64_t most = std::numeric_limits<std::int64_t>::max()) {
        if (status.outcome != SoundOutput::Outcome::Streaming) {
            LoseSound();
            return;
        }
        std::int64_t room = std::min<std::int64_t>(status.bytesFree / kWavBytesPerSample, most);
        while (room > 0) {
            if (PendingSamples() == 0 && !Refill(room))
                break;
            const std::int64_t count = std::min(PendingSamples(), room);
            // The volume applies to what the stretch made, in a copy: samples the sink leaves are
            // offered again at the volume of their next turn.
            const std::span<std::int16_t> out(chunk_.data(), static_cast<std::size_t>(count));
            std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(pendingHead_), count, out.begin());
            ApplyGain(out, gain.load(std::memory_order_relaxed));
            output_.Write(out);
            pendingHead_ += static_cast<std::size_t>(count);
            handedSamples_ += count;
            room -= count;
        }
    }

    std::int64_t PendingSamples() const { return static_cast<std::int64_t>(pending_.size() - pendingHead_); }

    // Makes up to `most` samples for the sink: from the file, through the time stretch. False when
    // none can be made now (the end, or a writer not yet that far).
    bool Refill(std::int64_t most) {
        while (stretch_.ReadySamples() == 0) {
            if (!ReadInput())
                return false;
        }
        pending_.resize(static_cast<std::size_t>(std::min<std::int64_t>(most, std::ssize(chunk_))));
        pending_.resize(stretch_.Read(pending_));
        pendingHead_ = 0;
        return !pending_.empty();
    }

    // Hands the time stretch the next part of the file; at the end, lets the tail it holds back for
    // its analysis out. False when there is nothing more to give it now.
    bool ReadInput() {
        const std::int64_t limit = ReadableEnd();
        const std::int64_t want = std::min<std::int64_t>(kReadChunkSamples, limit - nextSample_);
        if (want <= 0) {
            if (nextSample_ < endSample_)
                return false;  // caught up with a writer: the next feed looks again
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

    void Watch() {
        if (!streaming_)
            return;
        const SoundOutput::Status status = output_.Query();
        Feed(status);
        if (!streaming_)
            return;
        lastHeard_ = PositionAt(status);
        if (exhausted_ && lastHeard_ >= endSample_)
            Finish();
    }

    // The sound output went away (its server, or the helper that played it): hold the place where the
    // sound stopped (a failed stream no longer knows what it played) and come back there when it can.
    void LoseSound() {
        watch_.stop();
        streaming_ = false;
        // The helper is not asked where the stream was nor told to stop it: it is ended, and its
        // connection with it; the next stream starts with a fresh one.
        output_.Restart();
        rest_ = lastHeard_;
        if (!toldLoss_) {
            Tell(SoundServerAnswers()
                     ? QStringLiteral("The sound output stopped unexpectedly. Playback goes on as soon as it is "
                                      "restarted.")
                     : QStringLiteral("The sound output stopped: the sound server went away. Playback goes on when "
                                      "it returns."));
        }
        toldLoss_ = true;
        if (state_ == State::Playing)
            reconnect_.start();
        Notify();
    }

    // Tries to get the lost sound output back, without ever waiting for it: this thread answers the
    // window meanwhile, and a server that hangs instead of dying would hold it for seconds each time.
    void Reconnect() {
        if (state_ != State::Playing) {
            StopReconnecting();
            return;
        }
        if (!startAsked_.isValid()) {
            std::string problem;
            if (!PrepareStream(rest_).isEmpty() || !output_.RequestStart(kSinkBufferBytes, &problem))
                return;  // not yet: the next turn looks again
            startAsked_.start();
            reconnect_.setInterval(kReconnectAnswerPollMs);
            return;
        }
        const std::optional<SoundOutput::Status> answer = output_.StartAnswer();
        if (!answer && startAsked_.elapsed() < SoundOutput::kFirstStartTimeoutMs)
            return;
        CancelStart();
        if (answer && answer->outcome == SoundOutput::Outcome::Streaming) {
            reconnect_.stop();
            BeginStream(*answer);
            return;
        }
        // Refused, gone or stuck: the next try starts with a fresh helper.
        output_.Restart();
    }

    // Forgets a start asked for; AbandonStart also ends the helper it was asked of when no answer
    // came, since that answer would come in place of another's.
    void CancelStart() {
        if (!startAsked_.isValid())
            return;
        startAsked_.invalidate();
        reconnect_.setInterval(kReconnectIntervalMs);
    }

    void AbandonStart() {
        if (startAsked_.isValid()) {
            CancelStart();
            output_.Restart();
        }
    }

    void StopReconnecting() {
        reconnect_.stop();
        AbandonStart();
    }

    // With nothing left to play no stream would report an end: the play ends as soon as it begins,
    // though not inside the call that started it.
    void FinishLater() {
        QTimer::singleShot(0, this, [this] {
            if (state_ == State::Playing && !streaming_)
                Finish();
        });
    }

    // A play that ran to the end leaves the engine stopped at the end.
    void Finish() {
        DropStream();
        rest_ = endSample_;
        state_ = State::Stopped;
        Notify();
    }

    void Tell(const QString& reason) {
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

    // The stream now at the sink: it started at streamStart_, the file has been read up to
    // nextSample_, and handedSamples_ have gone to the sink. With no stream the position is rest_.
    mutable SoundOutput output_;  // asking it where the stream is changes nothing the engine sees
    bool streaming_ = false;
    std::vector<std::int16_t> chunk_ = std::vector<std::int16_t>(kSinkBufferBytes / kWavBytesPerSample);
    std::int64_t streamStart_ = 0;
    std::int64_t nextSample_ = 0;
    std::int64_t handedSamples_ = 0;
    bool exhausted_ = false;
    bool flushed_ = false;  // the time stretch was told the input ended
    std::int64_t rest_ = 0;
    std::int64_t lastHeard_ = 0;
    double rate_ = 1.0;  // recording samples per sample handed to the sink: the playback speed
    // Between the file and the sink: the time stretch, and what it made that the sink has not taken.
    TimeStretch stretch_;
    std::vector<std::int16_t> input_;
    std::vector<std::int16_t> pending_;
    std::size_t pendingHead_ = 0;

    QTimer watch_;
    QTimer reconnect_;
    QElapsedTimer startAsked_;  // valid while a reconnecting start waits for its answer
    bool toldLoss_ = false;     // a lost sound output is said once, until sound plays again

    friend class PlaybackEngine;
};

template <class Call>
auto PlaybackEngine::OnAudioThread(Call&& call) const {
    using Result = std::invoke_result_t<Call>;
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(worker_, std::forward<Call>(call), Qt::BlockingQueuedConnection);
    } else {
        Result result{};
        QMetaObject::invokeMethod(
            worker_, [&] { result = call(); }, Qt::BlockingQueuedConnection);
        return result;
    }
}

PlaybackEngine::PlaybackEngine(QObject* parent) : QObject(parent) {
    qRegisterMetaType<PlaybackEngine::State>("recplay::PlaybackEngine::State");
    thread_.setObjectName(QStringLiteral("playback"));
    worker_ = new PlaybackWorker(this);
    worker_->moveToThread(&thread_);
    thread_.start(QThread::TimeCriticalPriority);
}

PlaybackEngine::~PlaybackEngine() {
    OnAudioThread([this] { worker_->Shutdown(); });
    thread_.quit();
    thread_.wait();
    // Whatever the worker still delivers to this engine now finds it closing, and nothing waits for
    // the audio thread, which is gone.
    closing_ = true;
    blockSignals(true);
    delete worker_;
}

bool PlaybackEngine::Open(const QString& path, QString* reason, SamplesAvailable available) {
    QString problem = OnAudioThread([&] { return worker_->Open(path, std::move(available)); });
    Sync();
    if (!problem.isEmpty() && reason)
        *reason = problem;
    return problem.isEmpty();
}

void PlaybackEngine::Close() {
    OnAudioThread([this] { worker_->Close(); });
    Sync();
}

void PlaybackEngine::Play() {
    OnAudioThread([this] { worker_->Play(); });
    Sync();
}

void PlaybackEngine::Pause() {
    OnAudioThread([this] { worker_->Pause(); });
    Sync();
}

void PlaybackEngine::Stop() {
    OnAudioThread([this] { worker_->Stop(); });
    Sync();
}

void PlaybackEngine::Seek(qint64 milliseconds) {
    OnAudioThread([this, milliseconds] { worker_->Seek(milliseconds); });
    Sync();
}

qint64 PlaybackEngine::Position() const {
    return OnAudioThread([this] { return worker_->PositionMs(); });
}

qint64 PlaybackEngine::Length() const {
    return OnAudioThread([this] { return worker_->LengthMs(); });
}

void PlaybackEngine::SetVolume(double gain) {
    worker_->gain.store(std::clamp(gain, 0.0, kMaxVolume), std::memory_order_relaxed);
}

void PlaybackEngine::SetRate(double rate) {
    OnAudioThread([this, rate] { worker_->SetRate(rate); });
    Sync();
}

double PlaybackEngine::Rate() const {
    return OnAudioThread([this] { return worker_->Rate(); });
}

double PlaybackEngine::Volume() const {
    return worker_->gain.load(std::memory_order_relaxed);
}

void PlaybackEngine::Sync() {
    if (closing_)
        return;
    const State now = OnAudioThread([this] { return worker_->state(); });
    if (now == state_)
        return;
    state_ = now;
    emit StateChanged(now);
}

}  // namespace recplay

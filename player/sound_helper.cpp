// recplay-sound: the playback engine's sound output, in a process of its own. It plays the samples
// it is sent through Qt Multimedia and answers for the stream. It holds the process's one connection
// to the sound server: when that connection is spoilt for good (Qt 6.4 tries to reconnect once), or
// the server hangs, the engine ends this process and starts a fresh one. It ends itself when the
// engine closes its end of the socket or dies.
#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "decode/wav.h"
#include "player/sound_channel.h"

namespace recplay {
namespace {

using namespace sound_channel;

// How long a stopped sink is kept before it is deleted (see Retire).
constexpr int kRetiredSinkLifeMs = 2000;
// How soon samples the sink had no room for are offered again.
constexpr int kBacklogRetryMs = 5;

class SoundHelper final : public QObject {
public:
    explicit SoundHelper(int socket) : socket_(socket), notifier_(socket, QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, this, [this] { ReadRequests(); });
        backlogTimer_.setInterval(kBacklogRetryMs);
        QObject::connect(&backlogTimer_, &QTimer::timeout, this, [this] { WriteBacklog(); });
    }

private:
    void ReadRequests() {
        for (;;) {
            const ssize_t got = ::recv(socket_, message_.data(), message_.size(), MSG_DONTWAIT);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            if (got < static_cast<ssize_t>(sizeof(RequestHeader))) {
                // The engine is gone (or speaks nonsense): so is its sound.
                notifier_.setEnabled(false);
                QCoreApplication::exit(0);
                return;
            }
            RequestHeader header;
            std::memcpy(&header, message_.data(), sizeof header);
            Handle(header, message_.data() + sizeof header, static_cast<std::size_t>(got) - sizeof header);
        }
    }

    void Handle(const RequestHeader& header, const char* payload, std::size_t size) {
        switch (header.request) {
            case Request::Start: Answer(Start(header.value)); break;
            case Request::Write: Write(payload, size); break;
            case Request::Suspend:
                if (sink_)
                    sink_->suspend();
                break;
            case Request::Resume:
                if (sink_)
                    sink_->resume();
                break;
            case Request::Stop: Retire(); break;
            case Request::Query: Answer(Current()); break;
        }
    }

    Status Start(std::uint32_t bufferBytes) {
        Retire();
        Status status;
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) {
            status.outcome = Outcome::NoOutput;
            return status;
        }
        QAudioFormat format;
        format.setSampleRate(static_cast<int>(kSampleRate));
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Int16);
        auto* sink = new QAudioSink(device, format, this);
        sink->setBufferSize(static_cast<qsizetype>(bufferBytes));
        QIODevice* input = sink->start();
        if (!input || sink->error() != QAudio::NoError || sink->state() == QAudio::StoppedState ||
            sink->bytesFree() < 0) {
            status.outcome = Outcome::Refused;
            status.error = sink->error();
            sink->stop();
            sink->deleteLater();
            return status;
        }
        sink_ = sink;
        input_ = input;
        lost_ = false;
        QObject::connect(sink_, &QAudioSink::stateChanged, this, [this](QAudio::State state) {
            if (state == QAudio::StoppedState && sink_ && sink_->error() != QAudio::NoError)
                lost_ = true;
        });
        return Current();
    }

    Status Current() const {
        Status status;
        if (!sink_)
            return status;
        const qsizetype free = sink_->bytesFree();
        // A stream gone with its server does not always say so but for the room it reports.
        status.outcome = lost_ || free < 0 ? Outcome::Lost : Outcome::Streaming;
        status.error = sink_->error();
        status.processedUSecs = sink_->processedUSecs();
        status.bytesFree = std::max<qsizetype>(free - std::ssize(backlog_), 0);
        return status;
    }

    void Write(const char* samples, std::size_t size) {
        if (!sink_)
            return;
        if (backlog_.empty()) {
            const qint64 taken = std::max<qint64>(input_->write(samples, static_cast<qint64>(size)), 0);
            samples += taken;
            size -= static_cast<std::size_t>(taken);
        }
        if (size == 0)
            return;
        // The engine sends no more than the room reported, but the sink may count its room
        // differently by the time the samples arrive: what it leaves goes in order, a moment later.
        backlog_.insert(backlog_.end(), samples, samples + size);
        backlogTimer_.start();
    }

    void WriteBacklog() {
        if (sink_ && !backlog_.empty()) {
            const qint64 taken =
                std::max<qint64>(input_->write(backlog_.data(), static_cast<qint64>(backlog_.size())), 0);
            backlog_.erase(backlog_.begin(), backlog_.begin() + static_cast<std::ptrdiff_t>(taken));
        }
        if (!sink_ || backlog_.empty())
            backlogTimer_.stop();
    }

    void Retire() {
        backlog_.clear();
        backlogTimer_.stop();
        if (!sink_)
            return;
        QAudioSink* old = std::exchange(sink_, nullptr);
        input_ = nullptr;
        QObject::disconnect(old, nullptr, this, nullptr);
        old->stop();
        // Kept a while before it goes: a stream that ran dry has asked the server to drain it, and
        // Qt 6.4 answers that request on the sound system's thread with the sink itself, even after
        // it was stopped. It is never deleted inside its own signal either.
        QTimer::singleShot(kRetiredSinkLifeMs, old, &QObject::deleteLater);
    }

    void Answer(const Status& status) {
        // The engine waits for this answer; if it cannot take it, it has given up on this process.
        if (::send(socket_, &status, sizeof status, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof status))
            QCoreApplication::exit(0);
    }

    int socket_;
    QSocketNotifier notifier_;
    std::array<char, sizeof(RequestHeader) + kMaxWriteBytes> message_{};
    QAudioSink* sink_ = nullptr;
    QIODevice* input_ = nullptr;
    bool lost_ = false;
    std::vector<char> backlog_;
    QTimer backlogTimer_;
};

}  // namespace
}  // namespace recplay

int main(int argc, char** argv) {
    // Sound must not outlive the player that makes it, however the player ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    QCoreApplication app(argc, argv);
    recplay::SoundHelper helper(STDIN_FILENO);
    return QCoreApplication::exec();
}

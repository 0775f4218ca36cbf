// What the playback engine plays into: one stream of 16-bit mono samples that the sink asks the engine
// for when it has room, with cork, flush and the count of samples heard. The real sink is
// PulseOutput (a libpulse stream in this process); the engine's tests use a sink whose clock the test
// moves, so that positions, speeds, seeks and ends are checked without a sound server and without
// waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace recplay {

// Why a sink has no stream: the engine turns it into a sentence for the user.
struct SinkProblem {
    enum class Kind {
        NoServer,      // no sound server takes connections
        NoAnswer,      // a server took the connection but did not answer in time (hung)
        Refused,       // the server refused the stream; `error` is the sound system's code
        ServerGone,    // the server went away during play
        StreamFailed,  // the stream failed while its server stayed (its sink removed, say)
    };
    Kind kind = Kind::NoServer;
    int error = 0;
};

class SoundSink {
public:
    // What the sink asks of the engine. Every call comes with the sink's lock held, on whatever
    // thread the sink runs (libpulse's own, for the real one).
    class Client {
    public:
        struct Pulled {
            std::size_t count = 0;  // samples stored at the front of the buffer
            bool ended = false;     // nothing will follow: once they are heard the play is over
        };
        // Fills `samples` as far as it can now; a short answer that has not ended is asked again
        // soon (a file still being written).
        virtual Pulled Fill(std::span<std::int16_t> samples) = 0;
        // The sink learnt anew how much has been heard (HeardSamples).
        virtual void Timing() {}
        // Everything of a stream that ended has been heard.
        virtual void Drained() = 0;
        // The stream stopped: the server went away or the stream failed. Said once; the sink
        // brings a stream back by itself while one is wanted, and calls Back when it plays again.
        virtual void Lost(SinkProblem problem) = 0;
        // A stream plays again after Lost; it asks from the start, and HeardSamples counts from 0.
        virtual void Back() = 0;

    protected:
        ~Client() = default;
    };

    struct Format {
        int sampleRate = 8000;
        int channels = 1;
    };

    virtual ~SoundSink() = default;

    // Every call below is made with the lock held (recursive): it keeps the sink's thread from
    // asking the client anything meanwhile. It is never held across a wait on the sound server.
    virtual void Lock() = 0;
    virtual void Unlock() = 0;

    // A new stream that asks `client` for samples; the old one ends. Nothing when it plays (or will,
    // once a slow server answers: by kStartWaitMs, or the client hears Lost), the reason when it does
    // not. Never waits long for the server.
    virtual std::optional<SinkProblem> Start(Format format, Client* client) = 0;
    // Ends the stream at once; no more asking, no coming back.
    virtual void Stop() = 0;
    // Holds the stream where it is (silent at once) or lets it go on.
    virtual void SetCorked(bool corked) = 0;
    // Drops what the stream holds and has not played; it asks for samples anew and HeardSamples
    // counts from 0 again.
    virtual void Flush() = 0;
    // Samples heard of those the client gave since Start, Flush or Back; nothing while the sink
    // does not know yet (just after a flush) or has no stream.
    virtual std::optional<std::int64_t> HeardSamples() = 0;
    // The clock positions are told on between two answers, in microseconds; any thread, no lock.
    virtual std::int64_t ClockMicros() const = 0;

    // How long a start waits for the sound server before it counts as lost.
    static constexpr int kStartWaitMs = 2000;
};

// Holds a sink's lock for a scope.
class SinkLock {
public:
    explicit SinkLock(SoundSink& sink) : sink_(sink) { sink_.Lock(); }
    ~SinkLock() { sink_.Unlock(); }
    SinkLock(const SinkLock&) = delete;
    SinkLock& operator=(const SinkLock&) = delete;

private:
    SoundSink& sink_;
};

}  // namespace recplay

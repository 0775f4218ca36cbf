// The player's sound output: one libpulse context on a threaded main loop, in the player's own
// process, with one playback stream that asks for samples when it has room. libpulse finds the server
// itself (PULSE_SERVER, client.conf, the X11 root window, the session and system sockets), so whatever
// paplay reaches, the player reaches. A context or stream that fails is dropped and a fresh one tried
// every 500 ms for as long as a stream is wanted; no call waits on the server for longer than
// kQuickStartMs, so a hung server cannot hold the window: a slow start goes on in the background.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "player/sound_sink.h"

struct pa_context;
struct pa_mainloop_api;
struct pa_operation;
struct pa_stream;
struct pa_threaded_mainloop;
struct pa_time_event;

namespace recplay {

class PulseOutput final : public SoundSink {
public:
    // The longest Start waits for the server before it leaves the rest to the background.
    static constexpr int kQuickStartMs = 150;

    // Starts the main loop and connects to the server in the background, so that the first Start
    // finds the connection made.
    PulseOutput();
    ~PulseOutput() override;
    PulseOutput(const PulseOutput&) = delete;
    PulseOutput& operator=(const PulseOutput&) = delete;

    void Lock() override;
    void Unlock() override;
    std::optional<SinkProblem> Start(Format format, Client* client) override;
    void Stop() override;
    void SetCorked(bool corked) override;
    void Flush() override;
    std::optional<std::int64_t> HeardSamples() override;
    std::int64_t ClockMicros() const override;

private:
    void Connect();
    void DropContext();
    bool OpenStream();
    void DropStream();
    void EndWrites();
    // Waits on the main loop until `done` or the deadline; false on the deadline.
    template <class Done>
    bool WaitUntil(std::int64_t deadlineMicros, Done done);
    void FillStream(std::size_t bytes);
    void ScheduleRefill();
    void ScheduleRetry();
    void WatchFirstSound();
    void Retry();
    void OnContextState();
    void OnStreamState();
    void OnDrained();
    void Lose(SinkProblem problem);

    static void ContextStateThunk(pa_context* context, void* self);
    static void StreamStateThunk(pa_stream* stream, void* self);
    static void WriteThunk(pa_stream* stream, std::size_t bytes, void* self);
    static void TimingThunk(pa_stream* stream, void* self);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_mainloop_api* api_ = nullptr;
    pa_context* context_ = nullptr;
    bool contextFailed_ = false;  // context_ failed or was refused: the next use makes a fresh one
    int contextError_ = 0;
    pa_stream* stream_ = nullptr;
    bool streamReady_ = false;
    Client* client_ = nullptr;
    Format format_;
    bool wanted_ = false;  // between Start and Stop: a lost stream is brought back
    bool lost_ = false;    // Lost was said and Back not yet
    bool corked_ = false;
    bool ended_ = false;  // the client said nothing follows; the stream drains
    pa_operation* drain_ = nullptr;
    int connectingTurns_ = 0;            // retries that found a fresh context still connecting
    std::int64_t written_ = 0;           // samples written since the stream began or was flushed
    pa_time_event* refill_ = nullptr;    // asks a client that answered short again
    pa_time_event* retry_ = nullptr;     // brings a lost stream back
    pa_time_event* watch_ = nullptr;     // asks for the server's timing until the first sound is heard
    bool pending_ = false;               // a start waits for a slow server in the background
    pa_time_event* startDue_ = nullptr;  // when that wait counts as a lost stream
    int watchTurns_ = 0;
};

}  // namespace recplay

// The playback engine's stream to the sound server, played by the helper process recplay-sound.
// A connection to the server that is spoilt for good, or a server that hangs, costs only that
// process: Restart ends it, and the next Start begins with a fresh one. Every call waits for the
// helper's answer (microseconds) and gives up on a helper that does not answer in time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/child_process.h"
#include "player/sound_channel.h"

namespace recplay {

class SoundOutput {
public:
    using Status = sound_channel::Status;
    using Outcome = sound_channel::Outcome;

    // A new helper's first answer waits for its start-up and its first connection to the server; any
    // other answer takes microseconds. Past these, the helper (or the server it waits on) is stuck.
    static constexpr int kFirstStartTimeoutMs = 5000;
    static constexpr int kStartTimeoutMs = 2000;
    static constexpr int kAnswerTimeoutMs = 1000;

    // Starts the helper, so that its start-up is over before the first sound is wanted.
    SoundOutput();

    // A new stream holding up to `bufferBytes` ahead of what is heard; the old one ends. Outcome
    // Streaming when it plays; NoAnswer when the helper did not answer in time. When the helper
    // cannot be started, the outcome is NoOutput with *reason set.
    Status Start(std::int64_t bufferBytes, std::string* reason);
    // Start in two steps, for a caller that must not wait: the request (false with *reason when
    // the helper cannot be started, or is gone), then its answer, looked for without waiting:
    // nothing while it has not come. No other call may come between the two but Restart.
    bool RequestStart(std::int64_t bufferBytes, std::string* reason);
    std::optional<Status> StartAnswer();
    // The stream now; Lost when it or the helper failed.
    Status Query();
    // Queues samples on the stream, no more than Query's bytesFree said it takes.
    void Write(std::span<const std::int16_t> samples);
    void Suspend();
    void Resume();
    void Stop();
    // Ends the helper: the next Start begins with a fresh process and a fresh connection.
    void Restart();

    // Where the helper is looked for: beside the running program, then where it is installed
    // relative to it.
    static std::string HelperPath();

private:
    bool Send(sound_channel::Request request, std::uint32_t value = 0);
    Status Answer(int timeoutMs);
    bool Launch(std::string* reason);

    ChildProcess helper_;
};

}  // namespace recplay

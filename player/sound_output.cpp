/*
 * Turns each call into a message to the recplay-sound child process: a RequestHeader, followed for
 * Write by the samples. Start and Query then read one Status back within a timeout. When a send
 * fails or an answer is late or the wrong size, the helper is ended with Restart, and the next
 * Start or RequestStart launches a fresh one through Launch.
 */
#include "player/sound_output.h"

#include <array>
#include <cstring>
#include <unistd.h>

#include "platform/paths.h"

#ifndef RECPLAY_HELPER_FROM_PROGRAM
#define RECPLAY_HELPER_FROM_PROGRAM "../libexec/recplay"
#endif

namespace recplay {
namespace {

using sound_channel::Outcome;
using sound_channel::Request;
using sound_channel::RequestHeader;

}  // namespace

SoundOutput::SoundOutput() {
    Launch(nullptr);
}

std::string SoundOutput::HelperPath() {
    const std::string folder = ExecutableFolder();
    std::string beside = JoinPath(folder, sound_channel::kHelperName);
    // A helper beside the running program, as in a build folder, wins over the installed location.
    if (::access(beside.c_str(), X_OK) == 0)
        return beside;
    return JoinPath(JoinPath(folder, RECPLAY_HELPER_FROM_PROGRAM), sound_channel::kHelperName);
}

bool SoundOutput::Launch(std::string* reason) {
    if (helper_.Running())
        return true;
    return helper_.Start(HelperPath(), {}, reason);
}

void SoundOutput::Restart() {
    helper_.End();
}

bool SoundOutput::Send(Request request, std::uint32_t value) {
    RequestHeader header{request};
    header.value = value;
    if (helper_.Send(std::as_bytes(std::span(&header, 1)), kAnswerTimeoutMs))
        return true;
    Restart();
    return false;
}

SoundOutput::Status SoundOutput::Answer(int timeoutMs) {
    Status status;
    std::array<std::byte, sizeof(Status)> message;
    const std::ptrdiff_t got = helper_.Receive(message, timeoutMs);
    // A negative count from Receive becomes NoAnswer; any other count but sizeof(Status) becomes
    // Lost. Either way the helper is ended first.
    if (got != static_cast<std::ptrdiff_t>(sizeof status)) {
        // Late, gone or garbled: either way this helper is done with.
        const bool late = got < 0;
        Restart();
        status.outcome = late ? Outcome::NoAnswer : Outcome::Lost;
        return status;
    }
    std::memcpy(&status, message.data(), sizeof status);
    return status;
}

SoundOutput::Status SoundOutput::Start(std::int64_t bufferBytes, std::string* reason) {
    // Read before RequestStart, because Launch makes the helper running.
    const bool fresh = !helper_.Running();
    std::string problem;
    if (!RequestStart(bufferBytes, &problem)) {
        if (reason)
            *reason = problem;
        // An empty reason is taken to mean the helper was launched but the send failed (Lost). A
        // filled reason means it could not be started (NoOutput).
        return {problem.empty() ? Outcome::Lost : Outcome::NoOutput};
    }
    // A helper started just now may still be starting; one that ran before answers at once.
    return Answer(fresh ? kFirstStartTimeoutMs : kStartTimeoutMs);
}

bool SoundOutput::RequestStart(std::int64_t bufferBytes, std::string* reason) {
    return Launch(reason) && Send(Request::Start, static_cast<std::uint32_t>(bufferBytes));
}

std::optional<SoundOutput::Status> SoundOutput::StartAnswer() {
    if (!helper_.Running())
        return Status{Outcome::Lost};
    // Answer(0) reads only once something is waiting, so this call never blocks.
    if (!helper_.Readable())
        return std::nullopt;
    return Answer(0);
}

SoundOutput::Status SoundOutput::Query() {
    // Running is checked first, so Query never launches a helper.
    if (!helper_.Running() || !Send(Request::Query))
        return {Outcome::Lost};
    return Answer(kAnswerTimeoutMs);
}

void SoundOutput::Write(std::span<const std::int16_t> samples) {
    std::array<std::byte, sizeof(RequestHeader) + sound_channel::kMaxWriteBytes> message;
    const RequestHeader header{Request::Write};
    std::memcpy(message.data(), &header, sizeof header);
    while (!samples.empty() && helper_.Running()) {
        // The samples go in chunks of at most kMaxWriteBytes. 20000 samples (40000 bytes) go as
        // 16384, 16384 and 7232 bytes.
        const std::size_t bytes = std::min(samples.size_bytes(), sound_channel::kMaxWriteBytes);
        std::memcpy(message.data() + sizeof header, samples.data(), bytes);
        if (!helper_.Send(std::span(message.data(), sizeof header + bytes), kAnswerTimeoutMs)) {
            Restart();
            return;
        }
        samples = samples.subspan(bytes / sizeof(std::int16_t));
    }
}

void SoundOutput::Suspend() {
    if (helper_.Running())
        Send(Request::Suspend);
}

void SoundOutput::Resume() {
    if (helper_.Running())
        Send(Request::Resume);
}

void SoundOutput::Stop() {
    if (helper_.Running())
        Send(Request::Stop);
}

}  // namespace recplay

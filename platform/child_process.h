// A helper program run as a child of this process and spoken to over a socket that keeps each
// message whole. The child can be ended at any moment, whatever state it is stuck in, and a new one
// started: what a part that must outlive a failing library needs.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

namespace recplay {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() { End(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Ends any child started before, then starts `program` with `arguments` and one end of a
    // SOCK_SEQPACKET socket pair as its standard input. False with *reason when it cannot be
    // started (the program is missing, not executable...).
    bool Start(const std::string& program, const std::vector<std::string>& arguments, std::string* reason);
    // Kills the child and waits for it; nothing when none runs.
    void End();
    bool Running() const { return pid_ > 0; }

    // Sends one message, waiting at most `timeoutMs` for room. False when the child is gone or did
    // not take it in time.
    bool Send(std::span<const std::byte> message, int timeoutMs);
    // Receives one message into `buffer`, waiting at most `timeoutMs` for it: its size; 0 when the
    // child is gone (messages are never empty); -1 when none came in time. A longer message is cut
    // to the buffer's size.
    std::ptrdiff_t Receive(std::span<std::byte> buffer, int timeoutMs);
    // True when Receive would not wait: a message is there, or the child is gone.
    bool Readable() const;

private:
    pid_t pid_ = -1;
    int socket_ = -1;
};

}  // namespace recplay

/*
 * Runs a helper program whose standard input is one end of a close-on-exec SOCK_SEQPACKET socket
 * pair, and keeps the other end here for Send, Receive and Readable. Start must succeed before
 * these do anything but report the child as gone. Send and Receive first try the socket without
 * blocking and wait through WaitReady only on EAGAIN, so a stalled child costs at most the given
 * timeout. End closes the socket, then kills and reaps the child. Start calls End first, so one
 * object holds at most one child.
 */
#include "platform/child_process.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace recplay {
namespace {

// Waits until `fd` is ready for `events` or the time is up; false when it is not ready.
bool WaitReady(int fd, short events, int timeoutMs) {
    pollfd entry{fd, events, 0};
    for (;;) {
        const int n = ::poll(&entry, 1, timeoutMs);
        if (n > 0)
            return true;
        // n == 0 is the timeout; any error other than an interrupted call also counts as not
        // ready. Readable passes 0, which only checks and never waits.
        if (n == 0 || errno != EINTR)
            return false;
    }
}

}  // namespace

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments, std::string* reason) {
    End();
    int ends[2];
    // SEQPACKET keeps each message whole. SOCK_CLOEXEC keeps both ends out of any other program
    // this process starts.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
        if (reason)
            *reason = std::strerror(errno);
        return false;
    }
    std::vector<char*> argv;
    // The program's path doubles as argv[0].
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // The child's end becomes its standard input (dup2 clears close-on-exec on the copy); signals
    // this process ignores or blocks are not the child's business.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    // The child starts with nothing blocked and every signal at its default action, whatever this
    // process changed.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    if (error != 0) {
        ::close(ends[0]);
        if (reason)
            *reason = program + ": " + std::strerror(error);
        return false;
    }
    pid_ = pid;
    socket_ = ends[0];
    return true;
}

void ChildProcess::End() {
    if (socket_ >= 0) {
        ::close(socket_);
        socket_ = -1;
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        // SIGKILL cannot be caught, so waitpid returns unless interrupted. The loop retries EINTR
        // so the child is always reaped and leaves no zombie.
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

bool ChildProcess::Send(std::span<const std::byte> message, int timeoutMs) {
    if (socket_ < 0)
        return false;
    for (;;) {
        // MSG_NOSIGNAL: a child that died is a failed send, not a SIGPIPE for the whole program.
        const ssize_t sent = ::send(socket_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return static_cast<std::size_t>(sent) == message.size();
        if (errno == EINTR)
            continue;
        // EAGAIN means the socket's buffer is full: wait for room, then try again. Any other error
        // fails at once.
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitReady(socket_, POLLOUT, timeoutMs))
            return false;
    }
}

std::ptrdiff_t ChildProcess::Receive(std::span<std::byte> buffer, int timeoutMs) {
    if (socket_ < 0)
        return 0;
    for (;;) {
        const ssize_t got = ::recv(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got >= 0)
            return got;  // 0: the child closed its end
        if (errno == EINTR)
            continue;
        // Any error other than would-block reads as a child that is gone (0), while a timeout
        // gives -1.
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return 0;
        if (!WaitReady(socket_, POLLIN, timeoutMs))
            return -1;
    }
}

bool ChildProcess::Readable() const {
    return socket_ < 0 || WaitReady(socket_, POLLIN, 0);
}

}  // namespace recplay

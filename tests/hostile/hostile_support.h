// What the hostile-input tables share: a fresh case folder, a snapshot of every entry in it (to
// show that no input was created, changed or removed, and that no stray file was left), children
// run with limits (an unprivileged user, a cap on file sizes, a deadline), and the check of a WAV
// file against the data it must hold.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <set>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace recplay::hostile {

namespace fs = std::filesystem;
using test::Bytes;

inline constexpr uid_t kNobody = 65534;
inline constexpr std::uint64_t kGiB = 1ull << 30;
inline constexpr std::uint64_t kMiB = 1ull << 20;

using test::ExpectedHeader;
using test::ReadFile;
using test::SamplePath;
using test::WriteFile;

// The sizes around one piece of a format where a converter's loop can go wrong.
struct SizeCase {
    const char* label;
    std::uint64_t bytes;
};
inline std::vector<SizeCase> SizesAroundOnePiece(std::uint64_t piece) {
    return {{"empty", 0},
            {"one_byte", 1},
            {"piece_less_one", piece - 1},
            {"one_piece", piece},
            {"piece_and_one", piece + 1},
            {"two_pieces", 2 * piece}};
}

inline const Bytes& Sample(const std::string& name) {
    static std::map<std::string, Bytes> cache;
    auto it = cache.find(name);
    if (it == cache.end())
        it = cache.emplace(name, ReadFile(SamplePath(name))).first;
    return it->second;
}

inline Bytes Prefix(const Bytes& bytes, std::size_t n) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes.size())));
}

// A file of `size` bytes that takes no room on the disk: every byte reads as zero.
inline void MakeSparse(const std::string& path, std::uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0) << path;
    ::close(fd);
}

// ---------------------------------------------------------------------------------------------
// Snapshots

struct EntryState {
    char type = '?';  // f file, d folder, l link, p pipe, c device
    std::uint64_t size = 0;
    std::int64_t mtimeNs = 0;
    unsigned mode = 0;
    std::string linkTarget;
    Bytes contents;  // regular files up to kCompareBytes; larger ones (sparse) by size and time
    bool operator==(const EntryState&) const = default;
};
using Tree = std::map<std::string, EntryState>;  // path relative to the snapshot's root

inline constexpr std::uint64_t kCompareBytes = 64 * kMiB;

inline Tree Snap(const std::string& root) {
    Tree tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const std::string path = it->path().string();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        EntryState e;
        e.mode = st.st_mode & 07777;
        e.mtimeNs = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
        if (S_ISREG(st.st_mode)) {
            e.type = 'f';
            e.size = static_cast<std::uint64_t>(st.st_size);
            if (e.size <= kCompareBytes)
                e.contents = ReadFile(path);
        } else if (S_ISDIR(st.st_mode)) {
            e.type = 'd';
            e.mtimeNs = 0;  // a folder's time changes with its entries, which are compared one by one
        } else if (S_ISLNK(st.st_mode)) {
            e.type = 'l';
            e.linkTarget = fs::read_symlink(it->path(), ec).string();
        } else if (S_ISFIFO(st.st_mode)) {
            e.type = 'p';
        } else {
            e.type = 'c';
        }
        // Lexically: fs::relative() would resolve a link to the entry it points at.
        tree[it->path().lexically_relative(root).string()] = std::move(e);
    }
    return tree;
}

// ---------------------------------------------------------------------------------------------
// Children

struct Limits {
    bool asNobody = false;            // as root, run as the unprivileged user nobody (permissions do not stop root)
    std::uint64_t fileSizeLimit = 0;  // RLIMIT_FSIZE in bytes (0: none): a full disk that never fills ours
    int timeoutSeconds = 120;         // a child still running then is killed and reported as hung
};

// In a fresh child: applies the limits; false when that was impossible.
inline bool ApplyLimits(const Limits& limits) {
    if (limits.fileSizeLimit != 0) {
        // Writing past the limit then fails with EFBIG instead of killing the writer.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit cap{limits.fileSizeLimit, limits.fileSizeLimit};
        if (::setrlimit(RLIMIT_FSIZE, &cap) != 0)
            return false;
    }
    if (limits.asNobody && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
        return false;
    return true;
}

struct ChildResult {
    bool timedOut = false;
    int exitCode = -1;  // when it exited
    int signal = 0;     // when a signal ended it
    long maxRssKiB = 0;
    std::string err;             // standard error (whole)
    Bytes outHead;               // the first bytes of standard output
    std::uint64_t outBytes = 0;  // all bytes of standard output
};

enum class StdoutMode {
    Capture,     // a pipe that the test reads to its end
    DevFull,     // /dev/full: every write fails with ENOSPC
    ClosedPipe,  // a pipe whose reader has gone: writes fail with EPIPE (or SIGPIPE)
};

inline constexpr std::size_t kStdoutHeadBytes = 1 << 20;

// Forks; the child applies `limits`, then runs `body` with standard output and error redirected
// and exits with its result. The parent collects both streams until the child ends or the deadline.
inline ChildResult RunChild(const Limits& limits, StdoutMode mode, const std::function<int()>& body) {
    ChildResult result;
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        int outFd = outPipe[1];
        if (mode == StdoutMode::DevFull)
            outFd = ::open("/dev/full", O_WRONLY);
        if (mode == StdoutMode::ClosedPipe)
            ::close(outPipe[0]);
        if (outFd < 0 || ::dup2(outFd, STDOUT_FILENO) < 0 || ::dup2(errPipe[1], STDERR_FILENO) < 0)
            ::_exit(125);
        if (!ApplyLimits(limits))
            ::_exit(126);
        ::_exit(body());
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (mode == StdoutMode::ClosedPipe) {
        ::close(outPipe[0]);
        outPipe[0] = -1;
    }

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.timeoutSeconds);
    std::vector<char> buffer(1 << 16);
    int open = outPipe[0] >= 0 ? 2 : 1;
    pollfd fds[2] = {{errPipe[0], POLLIN, 0}, {outPipe[0], POLLIN, 0}};
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer.data(), buffer.size());
            if (n <= 0) {
                if (n < 0 && errno == EINTR)
                    continue;
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            if (i == 0) {
                result.err.append(buffer.data(), static_cast<std::size_t>(n));
            } else {
                const std::size_t keep = std::min<std::size_t>(
                    static_cast<std::size_t>(n), kStdoutHeadBytes - std::min(kStdoutHeadBytes, result.outHead.size()));
                result.outHead.insert(result.outHead.end(), buffer.data(), buffer.data() + keep);
                result.outBytes += static_cast<std::uint64_t>(n);
            }
        }
    }
    for (const pollfd& p : fds)
        if (p.fd >= 0)
            ::close(p.fd);
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.maxRssKiB = usage.ru_maxrss;
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

// True when an unprivileged user can run `program` (reach it through every folder above it).
inline bool NobodyCanRun(const std::string& program) {
    const ChildResult r = RunChild(Limits{true, 0, 60}, StdoutMode::Capture,
                                   [&] { return ::access(program.c_str(), X_OK) == 0 ? 0 : 1; });
    return r.exitCode == 0;
}

// ---------------------------------------------------------------------------------------------
// A fresh folder per case, reachable by the unprivileged user, removed afterwards.

class CaseFolder {
public:
    CaseFolder() {
        std::string pattern = (fs::temp_directory_path() / "recplay-hostile-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root_ = pattern + "/";
        ::chmod(root_.c_str(), 0755);
    }
    ~CaseFolder() {
        // Undo permission fixtures first, so that everything can be removed.
        std::error_code ec;
        ::chmod(root_.c_str(), 0755);
        for (auto it = fs::recursive_directory_iterator(root_, ec); it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (ec)
                break;
            if (!it->is_symlink(ec) && it->is_directory(ec))
                ::chmod(it->path().c_str(), 0755);
        }
        fs::remove_all(root_, ec);
    }
    CaseFolder(const CaseFolder&) = delete;
    CaseFolder& operator=(const CaseFolder&) = delete;

    const std::string& Root() const { return root_; }
    std::string Path(const std::string& relative) const { return root_ + relative; }

    // Creates the folders above `relative` (mode 0755) and returns its full path.
    std::string Prepare(const std::string& relative) const {
        const fs::path full = Path(relative);
        fs::create_directories(full.parent_path());
        for (fs::path p = full.parent_path(); p.string().size() > root_.size(); p = p.parent_path())
            ::chmod(p.c_str(), 0755);
        return full.string();
    }
    void File(const std::string& relative, const Bytes& bytes) const { WriteFile(Prepare(relative), bytes); }
    void Sparse(const std::string& relative, std::uint64_t size) const { MakeSparse(Prepare(relative), size); }
    void Folder(const std::string& relative, unsigned mode = 0755) const {
        Prepare(relative + "/x");
        ::chmod(Path(relative).c_str(), mode);
    }
    void Fifo(const std::string& relative) const { ASSERT_EQ(::mkfifo(Prepare(relative).c_str(), 0644), 0); }
    void Link(const std::string& relative, const std::string& target) const {
        ASSERT_EQ(::symlink(target.c_str(), Prepare(relative).c_str()), 0);
    }
    void Mode(const std::string& relative, unsigned mode) const { ASSERT_EQ(::chmod(Path(relative).c_str(), mode), 0); }
    // The folder's owner becomes the unprivileged user, who may then write there (a run that is not
    // root acts as itself, and owns the folder already).
    void GiveToNobody(const std::string& relative) const {
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(Path(relative).c_str(), kNobody, kNobody), 0);
        }
    }

private:
    std::string root_;
};

// ---------------------------------------------------------------------------------------------
// WAV checks

inline std::uint32_t Le32(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// A WAV file (or stream) whose header describes exactly `dataBytes` behind it; with `reference`,
// the data must equal it.
inline void ExpectWav(const Bytes& head, std::uint64_t totalBytes, std::uint64_t dataBytes, const Bytes* reference,
                      const std::string& what) {
    ASSERT_EQ(totalBytes, 44 + dataBytes) << what;
    ASSERT_GE(head.size(), 44u) << what;
    EXPECT_EQ(Bytes(head.begin(), head.begin() + 44), ExpectedHeader(static_cast<std::uint32_t>(dataBytes))) << what;
    if (reference != nullptr) {
        ASSERT_EQ(reference->size(), dataBytes) << what;
        EXPECT_TRUE(std::equal(reference->begin(), reference->end(), head.begin() + 44)) << what << ": data differs";
    }
}

}  // namespace recplay::hostile

#include "cli/durable_output.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <fcntl.h>
#include <memory>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/paths.h"

namespace recplay {

namespace {

constexpr std::string_view kMarker = ".recconv-";
constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kTagLength = 6;
// NAME is cut so that the decorations still fit in 255 bytes.
constexpr std::size_t kMaxNameInTemporary = 150;
constexpr std::size_t kMaxHostInTemporary = 40;

std::string RandomTag() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string tag(kTagLength, '\0');
    for (char& c : tag)
        c = kAlphabet[pick(generator)];
    return tag;
}

std::string FolderForOpen(std::string_view path) {
    const std::string_view folder = FolderOf(path);
    return folder.empty() ? std::string(".") : std::string(folder);
}

bool SyncFolder(const std::string& folder, FileError* error) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return FailWith(error, folder, errno, "cannot open the folder to flush it");
    // Some file systems cannot flush a folder; the rename has still happened.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
    const int err = errno;
    ::close(fd);
    return ok || FailWith(error, folder, err, "cannot flush the folder");
}

// An unnamed file can only be given a name through its /proc/self/fd entry (see LinkUnnamed()):
// without /proc it would be written and then lost.
bool CanNameUnnamedFiles() {
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

bool ProcessIsGone(long pid) {
    return pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
}

}  // namespace

const std::string& HostTag() {
    static const std::string tag = [] {
        char name[256] = {};
        if (::gethostname(name, sizeof name - 1) != 0)
            return std::string("localhost");
        std::string clean;
        for (const char* c = name; *c != '\0' && clean.size() < kMaxHostInTemporary; ++c) {
            const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                               *c == '-' || *c == '.';
            clean += plain ? *c : '_';
        }
        return clean.empty() ? std::string("localhost") : clean;
    }();
    return tag;
}

std::string TemporaryNameFor(std::string_view finalName, long pid, std::string_view host, std::string_view tag) {
    std::string name = ".";
    name.append(finalName.substr(0, kMaxNameInTemporary));
    name.append(kMarker);
    name.append(std::to_string(pid));
    name.push_back('@');
    name.append(host.substr(0, kMaxHostInTemporary));
    name.push_back('.');
    name.append(tag);
    name.append(kSuffix);
    return name;
}

std::optional<TemporaryName> ParseTemporaryName(std::string_view name) {
    // ".tmp" itself starts with the dot and ends with the suffix: they must not overlap.
    if (name.size() <= 1 + kSuffix.size() || !name.starts_with('.') || !name.ends_with(kSuffix))
        return std::nullopt;
    name.remove_prefix(1);
    name.remove_suffix(kSuffix.size());
    const auto marker = name.rfind(kMarker);
    if (marker == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = name.substr(marker + kMarker.size());  // PID@HOST.TAG
    const auto at = rest.find('@');
    const auto dot = rest.rfind('.');
    if (at == std::string_view::npos || at == 0 || dot == std::string_view::npos || dot <= at + 1 ||
        rest.size() - dot - 1 != kTagLength)
        return std::nullopt;
    // Only what TemporaryNameFor() makes: parts within its limits, a process id without leading
    // zeros.
    if (marker > kMaxNameInTemporary || dot - at - 1 > kMaxHostInTemporary || (rest[0] == '0' && at > 1))
        return std::nullopt;
    TemporaryName parsed;
    for (const char c : rest.substr(0, at)) {
        if (c < '0' || c > '9' || parsed.pid > 100'000'000)
            return std::nullopt;
        parsed.pid = parsed.pid * 10 + (c - '0');
    }
    parsed.finalName = std::string(name.substr(0, marker));
    parsed.host = std::string(rest.substr(at + 1, dot - at - 1));
    return parsed;
}

int RemoveStaleTemporaries(const std::string& folder, std::chrono::seconds abandonedAfter) {
    struct DirCloser {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    const std::string open = folder.empty() ? std::string(".") : folder;
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(open.c_str()));
    if (!dir)
        return 0;
    const long self = static_cast<long>(::getpid());
    const auto now = std::chrono::system_clock::now();
    int removed = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const auto parsed = ParseTemporaryName(entry->d_name);
        if (!parsed)
            continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        const bool ours = parsed->host == HostTag();
        const auto modified = std::chrono::system_clock::from_time_t(st.st_mtime);
        // A process that is still writing touches its file all the time; one on another machine
        // cannot be asked whether it runs.
        const bool stale =
            (ours && (parsed->pid == self || ProcessIsGone(parsed->pid))) || now - modified > abandonedAfter;
        if (stale && ::unlinkat(::dirfd(dir.get()), entry->d_name, 0) == 0)
            ++removed;
    }
    return removed;
}

DurableOutput::~DurableOutput() {
    Abandon();
}

bool DurableOutput::Begin(const std::string& finalPath, unsigned mode, TemporaryRegistry* registry, FileError* error,
                          bool allowUnnamed) {
    Abandon();
    final_ = finalPath;
    registry_ = registry;
    mode_ = mode & 0777;
    if (allowUnnamed && CanNameUnnamedFiles()) {
        const std::string folder = FolderForOpen(finalPath);
        fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode_);
        if (fd_ >= 0) {
            unnamed_ = true;
            return true;
        }
        // Only a file system (or kernel) without unnamed files is worth the named way; anything
        // else (a read-only or missing folder) fails the same for a name.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return FailWith(error, finalPath, errno);
    }
    return CreateNamed(error);
}

std::string DurableOutput::MakeTemporary(const std::function<int(const std::string&)>& make, FileError* error) {
    for (int attempt = 0; attempt < 32; ++attempt) {
        std::string temp = std::string(FolderOf(final_)) +
                           TemporaryNameFor(FileNameOf(final_), static_cast<long>(::getpid()), HostTag(), RandomTag());
        if (registry_ != nullptr && !registry_->Announce(temp)) {
            Fail(error, final_, "interrupted", FileErrorKind::Cancelled);
            return {};
        }
        const int err = make(temp);
        if (err == 0) {
            if (registry_ != nullptr)
                registry_->Created();
            return temp;
        }
        if (registry_ != nullptr)
            registry_->Forget();
        if (err != EEXIST) {
            FailWith(error, final_, err);
            return {};
        }
    }
    Fail(error, final_, "no free temporary name");
    return {};
}

bool DurableOutput::CreateNamed(FileError* error) {
    temp_ = MakeTemporary(
        [&](const std::string& temp) {
            fd_ = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_);
            return fd_ >= 0 ? 0 : errno;
        },
        error);
    return !temp_.empty();
}

int DurableOutput::LinkUnnamed(const std::string& path) const {
    // linkat(fd, "", AT_EMPTY_PATH) would need CAP_DAC_READ_SEARCH; the /proc name does not.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// Gives the flushed data its final name (replacing what is there); abandons it on failure.
bool DurableOutput::Publish(FileError* error) {
    if (unnamed_) {
        // Straight to the final name when it is free: one step, nothing to clean up.
        if (const int linkError = LinkUnnamed(final_); linkError != 0) {
            if (linkError != EEXIST || !replace_) {
                Abandon();
                return FailWith(error, final_, linkError);
            }
            // Replacing needs rename(), which takes a name: give the data a temporary one first.
            std::string temp =
                MakeTemporary([&](const std::string& candidate) { return LinkUnnamed(candidate); }, error);
            if (temp.empty()) {
                Abandon();
                return false;
            }
            temp_ = std::move(temp);
        }
    }
    if (!temp_.empty() && !replace_) {
        // link() fails where rename() would replace.
        if (::link(temp_.c_str(), final_.c_str()) != 0) {
            const int err = errno;
            Abandon();
            return FailWith(error, final_, err);
        }
        ::unlink(temp_.c_str());
        ForgetTemporary();
    }
    if (!temp_.empty()) {
        if (::rename(temp_.c_str(), final_.c_str()) != 0) {
            const int err = errno;
            Abandon();
            return FailWith(error, final_, err);
        }
        ForgetTemporary();
    }
    return true;
}

bool DurableOutput::Commit(FileError* error) {
    if (fd_ < 0)
        return Fail(error, final_, "nothing to commit");
    if (::fsync(fd_) != 0) {
        const int err = errno;
        Abandon();
        return FailWith(error, final_, err, "cannot flush to disk");
    }
    if (guard_ != nullptr && !guard_->BeforePublish(final_, error)) {
        Abandon();
        return false;
    }
    const bool published = Publish(error);
    if (guard_ != nullptr)
        guard_->AfterPublish(final_, published);
    if (!published)
        return false;
    const int fd = fd_;
    fd_ = -1;
    unnamed_ = false;
    if (::close(fd) != 0)
        return FailWith(error, final_, errno);
    return SyncFolder(FolderForOpen(final_), error);
}

void DurableOutput::ForgetTemporary() {
    if (temp_.empty())
        return;
    temp_.clear();
    if (registry_ != nullptr)
        registry_->Forget();
}

void DurableOutput::Abandon() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    unnamed_ = false;
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        ForgetTemporary();
    }
}

}  // namespace recplay

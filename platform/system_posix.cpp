/*
 * Implements system.h on POSIX as thin wrappers that report a failure as an errno value, either
 * returned or stored through *err. Stat results from both path and descriptor queries become
 * PathStatus through one mapping. Reads and writes retry after interruptions. Unnamed files come
 * from O_TMPFILE and are named later through their /proc/self/fd entry.
 */
#include "platform/system.h"

#include <cerrno>
#include <cstdlib>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace recplay {

namespace {

PathStatus StatusFrom(const struct stat& st) {
    PathStatus status;
    // The tests run in order. A link appears only from lstat; sockets, FIFOs and character devices
    // share DeviceOrPipe, and block devices fall to Other.
    status.kind = S_ISREG(st.st_mode)                                                   ? PathKind::RegularFile
                  : S_ISDIR(st.st_mode)                                                 ? PathKind::Folder
                  : S_ISLNK(st.st_mode)                                                 ? PathKind::SymbolicLink
                  : S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? PathKind::DeviceOrPipe
                                                                                        : PathKind::Other;
    status.size = static_cast<std::uint64_t>(st.st_size);
    // 07777 keeps the setuid, setgid and sticky bits along with the rwx bits, and drops the
    // file-type bits.
    status.permissions = static_cast<unsigned>(st.st_mode) & 07777u;
    status.id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    status.modifiedSeconds = st.st_mtim.tv_sec;
    status.modifiedNanoseconds = st.st_mtim.tv_nsec;
    status.changedSeconds = st.st_ctim.tv_sec;
    status.changedNanoseconds = st.st_ctim.tv_nsec;
    return status;
}

std::optional<PathStatus> Answer(int result, const struct stat& st, int* err) {
    if (result == 0)
        return StatusFrom(st);
    // errno is read straight after the failed call, before anything can change it; err may be
    // null.
    if (err != nullptr)
        *err = errno;
    return std::nullopt;
}

}  // namespace

std::optional<PathStatus> StatusOf(const std::string& path, bool followLinks, int* err) {
    struct stat st {};
    const int result = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    return Answer(result, st, err);
}

std::optional<PathStatus> StatusOfDescriptor(int fd, int* err) {
    struct stat st {};
    const int result = ::fstat(fd, &st);
    return Answer(result, st, err);
}

int MakeFolder(const std::string& path, unsigned permissions) {
    return ::mkdir(path.c_str(), static_cast<mode_t>(permissions)) == 0 ? 0 : errno;
}

bool ListFolder(const std::string& folder, std::vector<std::string>* names, int* err) {
    struct DirCloser {
        void operator()(DIR* dir) const { ::closedir(dir); }
    };
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
        *err = errno;
        return false;
    }
    // readdir returns null both at the end and on error, so errno is cleared first and checked
    // after the loop to tell the two apart. err must not be null, and names are appended without
    // clearing what was there.
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names->emplace_back(name);
    }
    if (errno != 0) {
        *err = errno;
        return false;
    }
    return true;
}

int OpenDescriptor(const std::string& path, OpenFor purpose, int* err, unsigned permissions) {
    // O_CLOEXEC keeps the descriptor out of programs this process executes.
    int flags = O_CLOEXEC;
    switch (purpose) {
        case OpenFor::Reading: flags |= O_RDONLY; break;
        case OpenFor::ReadingNoWait: flags |= O_RDONLY | O_NONBLOCK; break;
        case OpenFor::Appending: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
        case OpenFor::AppendingNoFollow: flags |= O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW; break;
        case OpenFor::Writing: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
        // O_EXCL with O_CREAT fails with EEXIST on any existing name, a link included. permissions
        // apply only when the file is created, less the umask.
        case OpenFor::CreatingNew: flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW; break;
    }
    const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(permissions));
    if (fd < 0 && err != nullptr)
        *err = errno;
    return fd;
}

int CloseDescriptor(int fd) {
    return ::close(fd) == 0 ? 0 : errno;
}

std::ptrdiff_t ReadDescriptor(int fd, void* data, std::size_t count) {
    for (;;) {
        const ssize_t got = ::read(fd, data, count);
        // Only EINTR is retried; a short count is returned as it is, so callers loop for the rest.
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

std::ptrdiff_t WriteDescriptor(int fd, const void* data, std::size_t count) {
    for (;;) {
        const ssize_t put = ::write(fd, data, count);
        if (put >= 0 || errno != EINTR)
            return put;
    }
}

std::ptrdiff_t ReadDescriptorAt(int fd, void* data, std::size_t count, std::uint64_t offset) {
    for (;;) {
        const ssize_t got = ::pread(fd, data, count, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

std::ptrdiff_t WriteDescriptorAt(int fd, const void* data, std::size_t count, std::uint64_t offset) {
    for (;;) {
        const ssize_t put = ::pwrite(fd, data, count, static_cast<off_t>(offset));
        if (put >= 0 || errno != EINTR)
            return put;
    }
}

std::int64_t SeekDescriptor(int fd, std::int64_t offset, int whence) {
    return ::lseek(fd, static_cast<off_t>(offset), whence);
}

int TruncateDescriptor(int fd, std::uint64_t size) {
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int SyncDescriptor(int fd, bool dataOnly) {
    // fdatasync skips metadata that is not needed to read the data back, such as the modification
    // time.
    return (dataOnly ? ::fdatasync(fd) : ::fsync(fd)) == 0 ? 0 : errno;
}

int SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // Some file systems cannot flush a folder; the rename has still happened.
    const int err = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS ? 0 : errno;
    ::close(fd);
    return err;
}

int ReplaceEntry(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int MoveEntryNoReplace(const std::string& from, const std::string& to) {
    // link() fails where rename() would replace; the second name then goes.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

int RemoveEntry(const std::string& path) {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

namespace {

// An unnamed file can only be given a name through its /proc/self/fd entry (see NameUnnamed()):
// without /proc it would be written and then lost.
bool CanNameUnnamedFiles() {
    // The function-local static means /proc is checked once per process.
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

}  // namespace

int OpenUnnamed(const std::string& folder, unsigned permissions, int* err) {
    if (!CanNameUnnamedFiles()) {
        *err = EOPNOTSUPP;
        return -1;
    }
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(permissions));
    if (fd < 0)
        *err = errno == EISDIR || errno == EINVAL ? EOPNOTSUPP : errno;
    return fd;
}

int OpenPrivateTemporary(int* err) {
    const char* given = std::getenv("TMPDIR");
    const std::string folder = given != nullptr && given[0] == '/' ? std::string(given) : std::string("/tmp");
    // O_EXCL: the file can never be given a name, not even through /proc.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // Only a missing O_TMPFILE falls back to a named file; other failures, such as a missing
    // folder, are returned.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        *err = errno;
        return -1;
    }
    std::string name = folder + "/recconv-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        *err = errno;
        return -1;
    }
    ::unlink(name.c_str());
    return fd;
}

int NameUnnamed(int fd, const std::string& path) {
    // linkat(fd, "", AT_EMPTY_PATH) would need CAP_DAC_READ_SEARCH; the /proc name does not.
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // AT_SYMLINK_FOLLOW makes linkat link the file the /proc entry points to, not the entry
    // itself. The result is EEXIST when path is taken.
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

bool IsTerminal(int fd) {
    return ::isatty(fd) != 0;
}

int TerminalColumns(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    // Used when the ioctl fails, as on a pipe, or when it reports zero columns.
    return 80;
}

std::string EraseLineText(int) {
    return "\r\x1b[K";
}

std::string EraseRestOfLineText(int, std::size_t) {
    return "\x1b[K";
}

void UseBinaryStandardOutput() {}

void UtcCalendarTime(std::time_t seconds, std::tm* utc) {
    ::gmtime_r(&seconds, utc);
}

long ProcessId() {
    return static_cast<long>(::getpid());
}

bool ProcessIsGone(long pid) {
    // Signal 0 only probes for the process. EPERM means it exists under another user, so only
    // ESRCH counts as gone. A pid of 0 or less counts as gone, since kill would then address
    // process groups.
    return pid <= 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
}

std::string MachineName() {
    char name[256] = {};
    // The zeroed buffer and the size one short keep a terminator even if the name is truncated.
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

const char* PlatformNote() {
    return "";
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

// The advice's result is ignored; it affects only timing.
void AdviseWillRead(int fd, std::uint64_t offset, std::uint64_t count) {
    ::posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(count), POSIX_FADV_WILLNEED);
}

bool OnNetworkFileSystem(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // The folder is "." for a bare name, "/" for a file in the root, and otherwise everything
    // before the last slash.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0)
        return false;
    // The cast lets f_type compare with constants above the signed range where f_type is a signed
    // type.
    switch (static_cast<std::uint32_t>(fs.f_type)) {
        case 0x6969:      // NFS
        case 0x517B:      // SMB
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x65735546:  // FUSE (sshfs, rclone, object stores)
        case 0x00C36400:  // Ceph
        case 0x5346414F:  // AFS
        case 0x01021997:  // 9p
        case 0x47504653:  // GPFS
        case 0x0BD00BD0:  // Lustre
            return true;
        default: return false;
    }
}

}  // namespace recplay

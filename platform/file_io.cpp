#include "platform/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recplay {

namespace {

// Large enough that a system call moves thousands of converter pieces; small enough to keep a
// converter's memory flat and cache-friendly.
constexpr std::size_t kBufferBytes = 128 * 1024;

std::ptrdiff_t ReadRetrying(int fd, std::uint8_t* data, std::size_t count) {
    for (;;) {
        const ssize_t got = ::read(fd, data, count);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

FileId IdOf(const struct stat& st) {
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

std::optional<FileId> FileIdOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return IdOf(st);
}

bool SameFile(const std::string& a, const std::string& b) {
    const std::optional<FileId> first = FileIdOf(a);
    return first.has_value() && FileIdOf(b) == first;
}

FileErrorKind KindOfErrno(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR: return FileErrorKind::NotFound;
        case EACCES:
        case EPERM:
        case EROFS: return FileErrorKind::Permission;
        case ENOSPC:
        case EDQUOT: return FileErrorKind::NoSpace;
        case EIO: return FileErrorKind::InputOutput;
        case EAGAIN:
        case EINTR:
        case EBUSY:
        case ETXTBSY:
        case ENOLCK:
        case ENOMEM:
        case ENOBUFS:
        case EMFILE:
        case ENFILE: return FileErrorKind::Busy;
        case ETIMEDOUT:
        case ESTALE:
        case ECONNRESET:
        case ECONNABORTED:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ENETDOWN:
        case ENETUNREACH:
        case ENETRESET: return FileErrorKind::Network;
        case EISDIR:
        case ELOOP:
        case ENXIO:
        case ESPIPE: return FileErrorKind::NotRegular;
        default: return FileErrorKind::Other;
    }
}

const char* KindName(FileErrorKind kind) {
    switch (kind) {
        case FileErrorKind::Other: break;
        case FileErrorKind::NotFound: return "not found";
        case FileErrorKind::Permission: return "permission";
        case FileErrorKind::NoSpace: return "no space";
        case FileErrorKind::InputOutput: return "input/output";
        case FileErrorKind::Busy: return "busy";
        case FileErrorKind::Network: return "network";
        case FileErrorKind::NotRegular: return "not a regular file";
        case FileErrorKind::NoAudio: return "no audio";
        case FileErrorKind::TooLong: return "too long";
        case FileErrorKind::NotSupported: return "not supported";
        case FileErrorKind::NotARecording: return "not a recording";
        case FileErrorKind::Changed: return "changed";
        case FileErrorKind::SameOutput: return "same output";
        case FileErrorKind::Cancelled: return "cancelled";
    }
    return "other";
}

bool Fail(FileError* error, const std::string& path, const std::string& reason, FileErrorKind kind) {
    if (error != nullptr)
        *error = FileError{path, reason, 0, kind};
    return false;
}

FileError ErrnoError(const std::string& path, int err, const std::string& context) {
    return FileError{path, context.empty() ? ErrnoText(err) : context + ": " + ErrnoText(err), err, KindOfErrno(err)};
}

bool FailWith(FileError* error, const std::string& path, int err, const std::string& context) {
    if (error != nullptr)
        *error = ErrnoError(path, err, context);
    return false;
}

bool IsWorthRetrying(FileErrorKind kind) {
    switch (kind) {
        case FileErrorKind::NoSpace:
        case FileErrorKind::InputOutput:
        case FileErrorKind::Busy:
        case FileErrorKind::Network:
        case FileErrorKind::Changed: return true;
        default: return false;
    }
}

std::string ErrnoText(int err) {
    char text[256] = {};
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* message = strerror_r(err, text, sizeof text);
    return message != nullptr ? std::string(message) : std::string("error ") + std::to_string(err);
}

// ---------------------------------------------------------------------------------------------

InputFile::InputFile() = default;
InputFile::~InputFile() {
    Close();
}

bool InputFile::Open(const std::string& path, FileError* error) {
    Close();
    path_ = path;
    // O_NONBLOCK keeps a FIFO given as a recording from hanging the open; it is cleared again
    // below for the regular files that we accept.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return FailWith(error, path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return FailWith(error, path, err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Fail(error, path, S_ISDIR(st.st_mode) ? "is a directory" : "not a regular file",
                    FileErrorKind::NotRegular);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    fd_ = fd;
    owned_ = true;
    size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool InputFile::Attach(int fd, const std::string& displayName, bool owned, FileError* error) {
    Close();
    path_ = displayName;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return FailWith(error, displayName, errno);
    if (S_ISDIR(st.st_mode))
        return Fail(error, displayName, "is a directory", FileErrorKind::NotRegular);
    fd_ = fd;
    owned_ = owned;
    if (S_ISREG(st.st_mode))
        size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool InputFile::Refill() {
    if (!buffer_)
        buffer_ = std::make_unique<std::uint8_t[]>(kBufferBytes);
    begin_ = 0;
    end_ = 0;
    const std::ptrdiff_t got = ReadRetrying(fd_, buffer_.get(), kBufferBytes);
    if (got < 0) {
        error_ = ErrnoError(path_, errno);
        return false;
    }
    if (got == 0)
        eof_ = true;
    end_ = static_cast<std::size_t>(got);
    return true;
}

std::ptrdiff_t InputFile::Read(std::span<std::uint8_t> out) {
    if (fd_ < 0) {
        error_ = FileError{path_, "file is not open"};
        return -1;
    }
    std::size_t delivered = 0;
    while (delivered < out.size()) {
        if (begin_ == end_) {
            if (eof_)
                break;
            if (!Refill())
                return -1;
            continue;
        }
        const std::size_t n = std::min(out.size() - delivered, end_ - begin_);
        std::memcpy(out.data() + delivered, buffer_.get() + begin_, n);
        begin_ += n;
        delivered += n;
    }
    return static_cast<std::ptrdiff_t>(delivered);
}

bool InputFile::IsSameFileAs(const std::string& path) const {
    struct stat mine {};
    if (fd_ < 0 || ::fstat(fd_, &mine) != 0)
        return false;
    return FileIdOf(path) == IdOf(mine);
}

void InputFile::Close() {
    if (fd_ >= 0 && owned_)
        ::close(fd_);
    fd_ = -1;
    owned_ = false;
    size_.reset();
    begin_ = end_ = 0;
    eof_ = false;
}

// ---------------------------------------------------------------------------------------------

OutputFile::OutputFile() = default;
OutputFile::~OutputFile() {
    if (fd_ >= 0 && owned_)
        ::close(fd_);
}

bool OutputFile::Create(const std::string& path, CreateMode mode, FileError* error, unsigned permissions) {
    path_ = path;
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY;
    switch (mode) {
        case CreateMode::Replace: flags |= O_TRUNC; break;
        case CreateMode::ReplaceNoFollow: flags |= O_TRUNC | O_NOFOLLOW; break;
        case CreateMode::CreateExclusive: flags |= O_EXCL | O_NOFOLLOW; break;
        case CreateMode::CreatePrivate:
            flags |= O_EXCL | O_NOFOLLOW | O_NONBLOCK;
            permissions = S_IRUSR | S_IWUSR;
            break;
    }
    const int fd = ::open(path.c_str(), flags, static_cast<mode_t>(permissions));
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP && mode != CreateMode::Replace)
            return Fail(error, path, "is a symbolic link; refusing to write through it", FileErrorKind::NotRegular);
        return FailWith(error, path, err);
    }
    if (mode == CreateMode::CreatePrivate) {
        // O_EXCL made it; the check costs one call and holds even on a file system that bends it.
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
            ::close(fd);
            return Fail(error, path, "is not a private file of ours; refusing to write into it",
                        FileErrorKind::NotRegular);
        }
    }
    return Attach(fd, path, true);
}

bool OutputFile::Attach(int fd, const std::string& displayName, bool owned) {
    if (fd_ >= 0 && owned_)
        ::close(fd_);
    fd_ = fd;
    owned_ = owned;
    failed_ = false;
    path_ = displayName;
    used_ = 0;
    written_ = 0;
    if (!buffer_)
        buffer_ = std::make_unique<std::uint8_t[]>(kBufferBytes);
    return true;
}

bool OutputFile::WriteAll(const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
        const ssize_t put = ::write(fd_, data, count);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            error_ = ErrnoError(path_, errno);
            failed_ = true;
            return false;
        }
        if (put == 0) {
            error_ = ErrnoError(path_, ENOSPC);
            failed_ = true;
            return false;
        }
        data += put;
        count -= static_cast<std::size_t>(put);
    }
    return true;
}

bool OutputFile::Write(std::span<const std::uint8_t> bytes) {
    if (fd_ < 0 || failed_)
        return false;
    if (used_ + bytes.size() > kBufferBytes) {
        if (!Flush())
            return false;
        if (bytes.size() >= kBufferBytes) {
            if (!WriteAll(bytes.data(), bytes.size()))
                return false;
            written_ += bytes.size();
            return true;
        }
    }
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    written_ += bytes.size();
    return true;
}

bool OutputFile::Flush() {
    if (fd_ < 0 || failed_)
        return false;
    const std::size_t count = used_;
    used_ = 0;
    return WriteAll(buffer_.get(), count);
}

bool OutputFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    if (!Flush())
        return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            const int err = put < 0 ? errno : ENOSPC;
            error_ = ErrnoError(path_, err);
            failed_ = true;
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

bool OutputFile::IsSeekable() const {
    struct stat st {};
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

bool OutputFile::Close() {
    if (fd_ < 0)
        return !failed_;
    bool ok = Flush();
    if (owned_ && ::close(fd_) != 0 && ok) {
        error_ = ErrnoError(path_, errno);
        ok = false;
    }
    fd_ = -1;
    owned_ = false;
    if (!ok)
        failed_ = true;
    return ok;
}

}  // namespace recplay

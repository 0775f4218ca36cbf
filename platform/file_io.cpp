/*
 * Maps system errors to the kinds callers decide on, and reads and writes descriptors through 128
 * KiB buffers. InputFile serves Read from its buffer and refills it one system call at a time
 * until a read returns zero. OutputFile gathers Write calls in its buffer and flushes when the
 * next piece would overflow it. Once a write fails, failed_ stays set, so later Write, Flush,
 * WriteAt and Close all return false. In both classes the owned flag decides whether closing also
 * closes the descriptor.
 */
#include "platform/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/system.h"

namespace recplay {

namespace {

// Large enough that a system call moves thousands of converter pieces; small enough to keep a
// converter's memory flat and cache-friendly.
constexpr std::size_t kBufferBytes = 128 * 1024;

}  // namespace

std::optional<FileId> FileIdOf(const std::string& path) {
    const std::optional<PathStatus> status = StatusOf(path);
    if (!status)
        return std::nullopt;
    return status->id;
}

bool SameFile(const std::string& a, const std::string& b) {
    const std::optional<FileId> first = FileIdOf(a);
    // Checking the first id first keeps two missing paths from matching as two equal empty
    // optionals.
    return first.has_value() && FileIdOf(b) == first;
}

FileErrorKind KindOfErrno(int err) {
    // ETXTBSY, EDQUOT, ESTALE and EHOSTDOWN are not everywhere (Windows has none of them).
    switch (err) {
        case ENOENT:
        case ENOTDIR: return FileErrorKind::NotFound;
        case EACCES:
        case EPERM:
        case EROFS: return FileErrorKind::Permission;
        case ENOSPC: return FileErrorKind::NoSpace;
#ifdef EDQUOT
        case EDQUOT: return FileErrorKind::NoSpace;
#endif
        case EIO: return FileErrorKind::InputOutput;
        // Interrupted and would-block errors count as Busy together with exhausted resources, and
        // IsWorthRetrying accepts Busy.
        case EAGAIN:
        case EINTR:
        case EBUSY:
#ifdef ETXTBSY
        case ETXTBSY:
#endif
        case ENOLCK:
        case ENOMEM:
        case ENOBUFS:
        case EMFILE:
        case ENFILE: return FileErrorKind::Busy;
        case ETIMEDOUT:
#ifdef ESTALE
        case ESTALE:
#endif
        case ECONNRESET:
        case ECONNABORTED:
#ifdef EHOSTDOWN
        case EHOSTDOWN:
#endif
        case EHOSTUNREACH:
        case ENETDOWN:
        case ENETUNREACH:
        case ENETRESET: return FileErrorKind::Network;
        // These errors mean the path reached something other than a regular file.
        case EISDIR:
        case ELOOP:
        case ENXIO:
        case ESPIPE: return FileErrorKind::NotRegular;
        default: return FileErrorKind::Other;
    }
}

const char* KindName(FileErrorKind kind) {
    switch (kind) {
        // Other breaks out to the shared "other" at the end, which also answers any value outside
        // the enumeration.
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
    // For example, err ENOENT with context "open" gives the reason "open: " followed by the
    // system's text, keeps the number and the kind NotFound.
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
        // Changed is retried because the recording may have stopped growing by the next try.
        case FileErrorKind::Changed: return true;
        default: return false;
    }
}

// ---------------------------------------------------------------------------------------------

InputFile::InputFile() = default;
InputFile::~InputFile() {
    Close();
}

bool InputFile::Attach(int fd, const std::string& displayName, bool owned, FileError* error) {
    Close();
    path_ = displayName;
    int err = 0;
    // Any earlier file is closed before the check. A folder is refused, while a pipe or terminal
    // is accepted but leaves size_ empty.
    const std::optional<PathStatus> status = StatusOfDescriptor(fd, &err);
    if (!status)
        return FailWith(error, displayName, err);
    if (status->kind == PathKind::Folder)
        return Fail(error, displayName, "is a directory", FileErrorKind::NotRegular);
    fd_ = fd;
    owned_ = owned;
    if (status->kind == PathKind::RegularFile)
        size_ = status->size;
    return true;
}

// The buffer is allocated at the first read and kept across Close.
bool InputFile::Refill() {
    if (!buffer_)
        buffer_ = std::make_unique<std::uint8_t[]>(kBufferBytes);
    // begin_ and end_ are reset before reading, so a failed read leaves the buffer empty rather
    // than holding stale bytes.
    begin_ = 0;
    end_ = 0;
    const std::ptrdiff_t got = ReadDescriptor(fd_, buffer_.get(), kBufferBytes);
    if (got < 0) {
        error_ = ErrnoError(path_, errno);
        return false;
    }
    // A zero-byte read sets eof_, and Read then stops asking for more.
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
    // Read fills the whole request unless the end comes first. For example, asking for 34 bytes
    // with 10 left in the buffer copies 10, refills, then copies 24.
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
    // A closed file never matches. An open one matches when path reaches the same device and
    // inode.
    const std::optional<PathStatus> mine = fd_ >= 0 ? StatusOfDescriptor(fd_) : std::nullopt;
    return mine.has_value() && FileIdOf(path) == mine->id;
}

void InputFile::Close() {
    if (fd_ >= 0 && owned_)
        CloseDescriptor(fd_);
    fd_ = -1;
    owned_ = false;
    size_.reset();
    // path_, error_ and the buffer survive Close; only the read position and size are reset.
    begin_ = end_ = 0;
    eof_ = false;
}

// ---------------------------------------------------------------------------------------------

OutputFile::OutputFile() = default;
OutputFile::~OutputFile() {
    if (fd_ >= 0 && owned_)
        CloseDescriptor(fd_);
}

bool OutputFile::Attach(int fd, const std::string& displayName, bool owned) {
    if (fd_ >= 0 && owned_)
        CloseDescriptor(fd_);
    fd_ = fd;
    owned_ = owned;
    // A new descriptor starts with no sticky failure and zero counts, whatever the previous one
    // left.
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
        const std::ptrdiff_t put = WriteDescriptor(fd_, data, count);
        if (put < 0) {
            error_ = ErrnoError(path_, errno);
            failed_ = true;
            return false;
        }
        // A write that takes nothing is reported as ENOSPC instead of being tried forever.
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
    // For example, with 100 KiB buffered, a 40 KiB write overflows 128 KiB: the 100 KiB is flushed
    // and the 40 KiB copied in. A piece of 128 KiB or more goes straight to the descriptor after
    // the flush.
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
    // used_ is cleared before writing. After a failure nothing is resent, and failed_ blocks every
    // later write anyway.
    used_ = 0;
    return WriteAll(buffer_.get(), count);
}

bool OutputFile::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    // Flushing first puts buffered bytes in place before this piece is written at its offset.
    // written_ is left unchanged, since these bytes overwrite rather than append.
    if (!Flush())
        return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::ptrdiff_t put = WriteDescriptorAt(fd_, bytes.data() + done, bytes.size() - done, offset + done);
        if (put <= 0) {
            // A zero-byte write is again taken as a full disk.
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
    const std::optional<PathStatus> status = fd_ >= 0 ? StatusOfDescriptor(fd_) : std::nullopt;
    // Only a regular file counts as seekable; pipes and terminals do not.
    return status.has_value() && status->kind == PathKind::RegularFile;
}

bool OutputFile::Close() {
    if (fd_ < 0)
        return !failed_;
    bool ok = Flush();
    if (owned_) {
        // A close error is recorded only when the flush succeeded, so error_ keeps the first
        // failure. A descriptor not owned is flushed but left open.
        if (const int err = CloseDescriptor(fd_); err != 0 && ok) {
            error_ = ErrnoError(path_, err);
            ok = false;
        }
    }
    fd_ = -1;
    owned_ = false;
    if (!ok)
        failed_ = true;
    return ok;
}

}  // namespace recplay

// POSIX file access for the converters: what the converters need of a file, and nothing that
// could surprise a user (no file is ever created by opening it for reading).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <compare>
#include <optional>
#include <span>
#include <string>

namespace recplay {

// What kind of failure a FileError is: what callers decide on (retry or not, how to word it, which
// side failed), so that no caller reads the reason's words. Set where the error is made.
enum class FileErrorKind : std::uint8_t {
    Other,          // none of these; the reason says what
    NotFound,       // the file or a folder on its path does not exist (ENOENT, ENOTDIR)
    Permission,     // refused by permissions or a read-only file system (EACCES, EPERM, EROFS)
    NoSpace,        // a full disk or quota (ENOSPC, EDQUOT)
    InputOutput,    // the device failed (EIO)
    Busy,           // a busy or exhausted resource: locks, memory, descriptors (EBUSY, EAGAIN, ENOMEM, ...)
    Network,        // a network file system lost or timed out (ESTALE, ETIMEDOUT, ENETDOWN, ...)
    NotRegular,     // a folder, device, pipe or symbolic link where a regular file belongs
    NoAudio,        // a recording shorter than one record or block of its encoding
    TooLong,        // more than the output can describe (a WAV file's 4 GiB)
    NotSupported,   // the output cannot be written this way (FLAC to a pipe, a kind the library lacks)
    NotARecording,  // the bytes do not look like the recording's encoding (refused with --strict)
    Changed,        // the recording changed size while it was read
    SameOutput,     // this run already made that output for another recording
    Cancelled,      // the caller asked to stop
};

// A failure that a person can read: which file, and why.
struct FileError {
    std::string path;     // the file concerned, as given by the caller
    std::string reason;   // e.g. "No such file or directory", "not a regular file"
    int errorNumber = 0;  // the system's errno behind the reason, when there is one
    FileErrorKind kind = FileErrorKind::Other;
};

// The kind of a system error.
FileErrorKind KindOfErrno(int err);
// "not found", "no space", ...: a kind's name for a log line.
const char* KindName(FileErrorKind kind);

// Fills *error (when given) and returns false, so failures read as one line at the call site.
bool Fail(FileError* error, const std::string& path, const std::string& reason,
          FileErrorKind kind = FileErrorKind::Other);
// The same for a system error: the reason is `context` (when given), ": " and the system's text,
// the number is kept and the kind follows from it.
bool FailWith(FileError* error, const std::string& path, int err, const std::string& context = {});
// A system error as a value, for the places that keep one rather than return it.
FileError ErrnoError(const std::string& path, int err, const std::string& context = {});
// The system's text for errno value `err`.
std::string ErrnoText(int err);
// True for the failures that another try may cure without anybody changing anything: a full disk
// or quota (others delete files), an I/O error, a busy or exhausted resource, a lost network file
// system, a recording that was still changing. A missing folder, a name too long, a permission
// refused fail the same way again.
bool IsWorthRetrying(FileErrorKind kind);

// Which file a name reaches, whatever the name: two names are one file when their ids are equal.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend auto operator<=>(const FileId&, const FileId&) = default;
};

// The id of the file `path` names, following symbolic links; none when it does not exist.
std::optional<FileId> FileIdOf(const std::string& path);
// True when both paths exist and reach one file (a second name, a link, the same path).
bool SameFile(const std::string& a, const std::string& b);

// A source file opened for reading. Small pieces are served from a large buffer, so a converter may
// ask for 34 bytes at a time without paying a system call for each.
class InputFile {
public:
    InputFile();
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens an existing regular file. A missing, unreadable or non-regular path fails; nothing is
    // created. Does not block on a FIFO.
    bool Open(const std::string& path, FileError* error);
    // Reads from an already open descriptor (e.g. standard input); takes ownership when `owned`.
    bool Attach(int fd, const std::string& displayName, bool owned, FileError* error);

    // Delivers up to out.size() bytes, fewer only at the end of the file. Returns the count, or -1
    // when the system reports a read failure (LastError() tells which).
    std::ptrdiff_t Read(std::span<std::uint8_t> out);

    // The file's size in bytes, when it is a regular file.
    std::optional<std::uint64_t> Size() const { return size_; }
    const FileError& LastError() const { return error_; }
    const std::string& Path() const { return path_; }
    bool IsOpen() const { return fd_ >= 0; }
    // True when `path` names this very file (so writing there would destroy what we read).
    bool IsSameFileAs(const std::string& path) const;
    void Close();

private:
    bool Refill();

    int fd_ = -1;
    bool owned_ = false;
    std::string path_;
    std::optional<std::uint64_t> size_;
    std::unique_ptr<std::uint8_t[]> buffer_;  // kBufferBytes, allocated once per open file
    std::size_t begin_ = 0;                   // first unread byte in buffer_
    std::size_t end_ = 0;                     // one past the last valid byte in buffer_
    bool eof_ = false;
    FileError error_;
};

enum class CreateMode {
    Replace,          // create or truncate (follows a symbolic link at the final component)
    ReplaceNoFollow,  // create or truncate, refusing a symbolic link at the final component
    CreateExclusive,  // create a new file only; never follows a symbolic link
    CreatePrivate,    // as CreateExclusive, mode 0600, never blocks; checked to be our own regular file
};

// A target file opened for writing, with its writes gathered into large pieces. Every write
// failure (a full disk, a closed pipe) is reported and sticks: once a write failed, later
// writes and Close() fail too.
class OutputFile {
public:
    OutputFile();
    ~OutputFile();  // closes without reporting; call Close() to learn whether the data landed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool Create(const std::string& path, CreateMode mode, FileError* error, unsigned permissions = 0666);
    bool Attach(int fd, const std::string& displayName, bool owned);

    bool Write(std::span<const std::uint8_t> bytes);
    // Writes at an absolute offset (after flushing); fails on a pipe or terminal.
    bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    bool Flush();
    // Flushes and closes; false when anything written since Create() may not have landed.
    bool Close();

    // Bytes accepted by Write() so far.
    std::uint64_t BytesWritten() const { return written_; }
    bool IsSeekable() const;
    const FileError& LastError() const { return error_; }
    const std::string& Path() const { return path_; }
    bool IsOpen() const { return fd_ >= 0; }

private:
    bool WriteAll(const std::uint8_t* data, std::size_t count);

    int fd_ = -1;
    bool owned_ = false;
    bool failed_ = false;
    std::string path_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;
    FileError error_;
};

}  // namespace recplay

// The Windows side of system.h: the wide-character API throughout, so that paths in any script
// (Chinese folder names) reach the files they name; Debian's mingw links msvcrt, whose narrow
// functions would read UTF-8 in the ANSI code page.
#include "platform/system.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <io.h>

#include "platform/windows_support.h"
// After windows.h, which it needs.
#include <shellapi.h>

namespace recplay {

namespace windows {

// Converts in two passes: the first call, given no buffer, returns how many UTF-16 units are
// needed, and the second fills a string of exactly that size. Because the input length is passed
// explicitly, no terminating NUL is counted or written. An empty input returns before either call.
std::wstring Wide(const std::string& utf8) {
    if (utf8.empty())
        return {};
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

// Measures with a first call and converts with a second. A negative `length` makes the conversion
// read up to and include the NUL, which is dropped afterwards, so "ab" gives 3 bytes and then 2. A
// failed or zero measurement returns an empty string.
std::string Narrow(const wchar_t* utf16, int length) {
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, utf16, length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return {};
    std::string narrow(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16, length, narrow.data(), bytes, nullptr, nullptr);
    if (length < 0)
        narrow.pop_back();  // the terminating NUL was counted
    return narrow;
}

// Translates a Win32 error code into the errno value callers of system.h compare against, grouping
// related codes. For example, a missing file, path, drive or network name all become ENOENT. Any
// code not listed becomes EIO, so the result is never 0 except for ERROR_SUCCESS.
int ErrnoFrom(DWORD error) {
    switch (error) {
        case ERROR_SUCCESS: return 0;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_BAD_PATHNAME: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_PRIVILEGE_NOT_HELD:
        case ERROR_CANNOT_MAKE: return EACCES;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_BUSY:
        case ERROR_USER_MAPPED_FILE: return EBUSY;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
        case ERROR_NOT_ENOUGH_QUOTA: return ENOMEM;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_BUFFER_OVERFLOW: return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_PARAMETER:
        case ERROR_NEGATIVE_SEEK: return EINVAL;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA: return EPIPE;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION: return EOPNOTSUPP;
        case ERROR_SEEK_ON_DEVICE: return ESPIPE;
        case ERROR_NETNAME_DELETED:
        case ERROR_UNEXP_NET_ERR:
        case ERROR_NETWORK_UNREACHABLE:
        case ERROR_NETWORK_BUSY:
        case ERROR_REM_NOT_LIST:
        case ERROR_DEV_NOT_EXIST: return ENETDOWN;
        case ERROR_SEM_TIMEOUT: return ETIMEDOUT;
        default: return EIO;
    }
}

// Reads the thread's last Win32 error, stores the translated value in errno, and also returns it.
// Callers can therefore either return the number directly or return -1 and leave errno set.
int LastErrno() {
    const int err = ErrnoFrom(::GetLastError());
    errno = err;
    return err;
}

// Hands `handle` to the C runtime. On success the descriptor owns the handle and closes it with
// _close. On failure the handle is closed here, so the caller never has to release it. _O_BINARY
// is always added, so no CR-LF translation happens on reads or writes.
int DescriptorFor(HANDLE handle, int flags) {
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (fd < 0) {
        ::CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

// For a descriptor that is not open, _get_osfhandle yields INVALID_HANDLE_VALUE, which
// StatusOfDescriptor and IsTerminal test for.
HANDLE HandleOf(int fd) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

}  // namespace windows

using windows::HandleOf;
using windows::LastErrno;
using windows::Wide;

namespace {

// Other openers may read, write, rename or delete while a handle with this sharing is open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Between 1601 and 1970, in the 100 ns ticks of a FILETIME.
constexpr std::uint64_t kEpochTicks = 116444736000000000ull;

// Fills a PathStatus from an open handle. Consoles and pipes have no file information, so they get
// a fixed DeviceOrPipe status with size 0 instead of an error. Permissions are derived rather than
// read: folders get 0777, read-only files 0444, and other files 0666.
std::optional<PathStatus> StatusOfHandle(HANDLE handle, int* err) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        const DWORD type = ::GetFileType(handle);
        if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE)
            return PathStatus{PathKind::DeviceOrPipe, 0, 0666, {}, 0, 0, 0, 0};
        const int e = LastErrno();
        if (err != nullptr)
            *err = e;
        return std::nullopt;
    }
    PathStatus status;
    const bool folder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // The reparse-point test comes first, so a folder that is a link or junction reports
    // SymbolicLink rather than Folder.
    status.kind = link ? PathKind::SymbolicLink : folder ? PathKind::Folder : PathKind::RegularFile;
    if (!link && !folder && ::GetFileType(handle) != FILE_TYPE_DISK)
        status.kind = PathKind::DeviceOrPipe;
    // Joins the two 32-bit halves; a high word of 1 and a low word of 5 give 4294967301 bytes.
    status.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    const bool readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    status.permissions = folder ? 0777u : readOnly ? 0444u : 0666u;
    status.id =
        FileId{info.dwVolumeSerialNumber, (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    // A time before 1970 clamps to 0 instead of wrapping. For example, ticks equal to kEpochTicks
    // + 15,000,000 give since = 15,000,000, which is 1 second and 500,000,000 nanoseconds.
    const std::uint64_t since = ticks > kEpochTicks ? ticks - kEpochTicks : 0;
    status.modifiedSeconds = static_cast<std::int64_t>(since / 10'000'000u);
    status.modifiedNanoseconds = static_cast<long>(since % 10'000'000u) * 100;
    // NTFS keeps a change time too (any change of the data or the attributes, the write time
    // included); where the file system has none, the last write stands in.
    FILE_BASIC_INFO basic{};
    const std::uint64_t changedTicks =
        ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) && basic.ChangeTime.QuadPart > 0
            ? static_cast<std::uint64_t>(basic.ChangeTime.QuadPart)
            : ticks;
    const std::uint64_t changed = changedTicks > kEpochTicks ? changedTicks - kEpochTicks : 0;
    status.changedSeconds = static_cast<std::int64_t>(changed / 10'000'000u);
    status.changedNanoseconds = static_cast<long>(changed % 10'000'000u) * 100;
    return status;
}

}  // namespace

// The handle is opened with FILE_READ_ATTRIBUTES only, and is closed again whether or not the
// status could be read. When `followLinks` is false, a link is opened as itself, so StatusOfHandle
// reports SymbolicLink for it.
std::optional<PathStatus> StatusOf(const std::string& path, bool followLinks, int* err) {
    // Backup semantics open folders too; only attributes are asked for, so nothing is locked.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE handle =
        ::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const int e = LastErrno();
        if (err != nullptr)
            *err = e;
        return std::nullopt;
    }
    std::optional<PathStatus> status = StatusOfHandle(handle, err);
    ::CloseHandle(handle);
    return status;
}

// The handle belongs to the descriptor, so it is not closed here. A descriptor that is not open
// reports EBADF.
std::optional<PathStatus> StatusOfDescriptor(int fd, int* err) {
    const HANDLE handle = HandleOf(fd);
    if (handle == INVALID_HANDLE_VALUE) {
        if (err != nullptr)
            *err = EBADF;
        return std::nullopt;
    }
    return StatusOfHandle(handle, err);
}

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// "//nas" or "//nas/calls": a UNC path's server or share, which can be reached but not made.
bool IsServerOrShare(const std::string& path) {
    // The text from the third character on may hold at most one separator. "//nas" has none and
    // "//nas/calls" has one, so both qualify; "//nas/calls/x" has two and does not. "///x" is
    // rejected by its third character.
    if (path.size() < 3 || !IsSeparator(path[0]) || !IsSeparator(path[1]) || IsSeparator(path[2]))
        return false;
    return std::count_if(path.begin() + 2, path.end(), IsSeparator) <= 1;
}

}  // namespace

// The mode argument is ignored, because Windows folders carry no POSIX permission bits. The
// function returns 0 or an errno value, and reports EEXIST for anything that already exists as a
// folder.
int MakeFolder(const std::string& path, unsigned) {
    // What lies below a server's share tells whether it is there.
    if (IsServerOrShare(path))
        return EEXIST;
    const std::wstring name = Wide(path);
    // CreateDirectoryW makes only the last component; a missing parent fails with ENOENT.
    if (::CreateDirectoryW(name.c_str(), nullptr))
        return 0;
    const int err = LastErrno();
    // A drive ("C:") or share root is refused as access denied, though it is there as a folder is.
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return EEXIST;
    return err;
}

bool ListFolder(const std::string& folder, std::vector<std::string>* names, int* err) {
    std::string pattern = folder.empty() ? std::string(".") : folder;
    if (pattern.back() != '/' && pattern.back() != '\\')
        pattern += '/';
    pattern += '*';
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(Wide(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        *err = LastErrno();
        return false;
    }
    do {
        const std::wstring_view name = found.cFileName;
        if (name != L"." && name != L"..")
            names->push_back(windows::Narrow(found.cFileName));
    } while (::FindNextFileW(search, &found));
    // The loop ends when FindNextFileW fails. The error is read before FindClose so that the close
    // cannot replace it, and only ERROR_NO_MORE_FILES counts as a normal end.
    const DWORD error = ::GetLastError();
    ::FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        *err = windows::ErrnoFrom(error);
        return false;
    }
    return true;
}

// Maps each purpose to an access mode, a sharing mode and a creation disposition, then wraps the
// handle in a C runtime descriptor whose flags match. The mode argument is ignored. ReadingNoWait
// opens exactly as Reading does. Returns -1 with *err set on failure.
int OpenDescriptor(const std::string& path, OpenFor purpose, int* err, unsigned) {
    DWORD access = GENERIC_READ;
    DWORD share = kShareAll;
    DWORD disposition = OPEN_EXISTING;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    int crtFlags = _O_RDONLY;
    switch (purpose) {
        case OpenFor::Reading:
        case OpenFor::ReadingNoWait: break;
        case OpenFor::Appending:
        case OpenFor::AppendingNoFollow:
            // Append-only access: every write lands at the end, as O_APPEND's do.
            access = FILE_APPEND_DATA | SYNCHRONIZE | FILE_READ_ATTRIBUTES;
            // Write sharing is left out, so a second writer cannot open the file while this handle
            // is open.
            share = FILE_SHARE_READ | FILE_SHARE_DELETE;
            disposition = OPEN_ALWAYS;
            crtFlags = _O_WRONLY | _O_APPEND;
            // The link itself is opened, and refused below, rather than what it points to.
            if (purpose == OpenFor::AppendingNoFollow)
                flags |= FILE_FLAG_OPEN_REPARSE_POINT;
            break;
        case OpenFor::Writing:
        case OpenFor::CreatingNew:
            // Shared for deletion, so that a rename or a removal (the console's Ctrl+C handler) need
            // not wait for this handle.
            access = purpose == OpenFor::Writing ? GENERIC_WRITE : GENERIC_READ | GENERIC_WRITE;
            share = FILE_SHARE_READ | FILE_SHARE_DELETE;
            // Writing truncates or creates the file. CreatingNew fails with EEXIST if the file
            // exists, and also gets read access.
            disposition = purpose == OpenFor::Writing ? CREATE_ALWAYS : CREATE_NEW;
            crtFlags = purpose == OpenFor::Writing ? _O_WRONLY : _O_RDWR;
            break;
    }
    const HANDLE handle = ::CreateFileW(Wide(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const int e = LastErrno();
        if (err != nullptr)
            *err = e;
        return -1;
    }
    // If the attributes cannot be read, the descriptor is still returned.
    if (purpose == OpenFor::AppendingNoFollow) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (::GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            ::CloseHandle(handle);
            if (err != nullptr)
                *err = ELOOP;
            return -1;
        }
    }
    const int fd = windows::DescriptorFor(handle, crtFlags);
    if (fd < 0 && err != nullptr)
        *err = errno;
    return fd;
}

int CloseDescriptor(int fd) {
    return ::_close(fd) == 0 ? 0 : errno;
}

namespace {

// Caps each read or write at 1 GiB, so the count always fits the DWORD cast. Larger requests
// return a short count, and the caller must loop for the rest.
constexpr DWORD kMostPerCall = 1u << 30;

// Keeps a synchronous handle's position while a positioned call moves it.
class PositionKeeper {
public:
    // Saves the current position by moving zero bytes from FILE_CURRENT. If that call fails,
    // nothing is restored on destruction.
    explicit PositionKeeper(HANDLE handle) : handle_(handle) {
        kept_ = ::SetFilePointerEx(handle, LARGE_INTEGER{}, &position_, FILE_CURRENT) != 0;
    }
    ~PositionKeeper() {
        if (kept_)
            ::SetFilePointerEx(handle_, position_, nullptr, FILE_BEGIN);
    }

private:
    HANDLE handle_;
    LARGE_INTEGER position_{};
    bool kept_ = false;
};

// Splits the offset across the two DWORD fields; 0x100000010 gives Offset 0x10 and OffsetHigh 1.
OVERLAPPED At(std::uint64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return at;
}

}  // namespace

// Returns the number of bytes read, 0 at end of file, or -1 with errno set. A count above
// kMostPerCall is read partially.
std::ptrdiff_t ReadDescriptor(int fd, void* data, std::size_t count) {
    DWORD got = 0;
    if (!::ReadFile(HandleOf(fd), data, static_cast<DWORD>(std::min<std::size_t>(count, kMostPerCall)), &got,
                    nullptr)) {
        // The writer of a pipe went away: that is its end.
        if (::GetLastError() == ERROR_BROKEN_PIPE)
            return 0;
        LastErrno();
        return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t WriteDescriptor(int fd, const void* data, std::size_t count) {
    DWORD put = 0;
    if (!::WriteFile(HandleOf(fd), data, static_cast<DWORD>(std::min<std::size_t>(count, kMostPerCall)), &put,
                     nullptr)) {
        LastErrno();
        return -1;
    }
    return static_cast<std::ptrdiff_t>(put);
}

// Reads at `offset` through an OVERLAPPED structure. On a synchronous handle this moves the file
// pointer, and the keeper puts it back when it goes out of scope. Reading past the end returns 0
// rather than -1.
std::ptrdiff_t ReadDescriptorAt(int fd, void* data, std::size_t count, std::uint64_t offset) {
    const HANDLE handle = HandleOf(fd);
    const PositionKeeper keep(handle);
    OVERLAPPED at = At(offset);
    DWORD got = 0;
    if (!::ReadFile(handle, data, static_cast<DWORD>(std::min<std::size_t>(count, kMostPerCall)), &got, &at)) {
        if (::GetLastError() == ERROR_HANDLE_EOF)
            return 0;
        LastErrno();
        return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
}

std::ptrdiff_t WriteDescriptorAt(int fd, const void* data, std::size_t count, std::uint64_t offset) {
    const HANDLE handle = HandleOf(fd);
    // Pipes and consoles have no positions, so positioned writes to them fail with ESPIPE, as
    // pwrite's do.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        errno = ESPIPE;
        return -1;
    }
    const PositionKeeper keep(handle);
    OVERLAPPED at = At(offset);
    DWORD put = 0;
    if (!::WriteFile(handle, data, static_cast<DWORD>(std::min<std::size_t>(count, kMostPerCall)), &put, &at)) {
        LastErrno();
        return -1;
    }
    return static_cast<std::ptrdiff_t>(put);
}

std::int64_t SeekDescriptor(int fd, std::int64_t offset, int whence) {
    const HANDLE handle = HandleOf(fd);
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        errno = ESPIPE;
        return -1;
    }
    LARGE_INTEGER distance{};
    distance.QuadPart = offset;
    LARGE_INTEGER now{};
    // Any `whence` other than SEEK_SET or SEEK_CUR is treated as SEEK_END.
    const DWORD method = whence == SEEK_SET ? FILE_BEGIN : whence == SEEK_CUR ? FILE_CURRENT : FILE_END;
    if (!::SetFilePointerEx(handle, distance, &now, method)) {
        LastErrno();
        return -1;
    }
    return now.QuadPart;
}

// Moves the pointer to `size` and cuts or extends the file there with SetEndOfFile. The keeper
// then restores the earlier position, even when that position now lies beyond the new end.
int TruncateDescriptor(int fd, std::uint64_t size) {
    const HANDLE handle = HandleOf(fd);
    const PositionKeeper keep(handle);
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle))
        return LastErrno();
    return 0;
}

// The second argument is ignored; FlushFileBuffers flushes data and metadata together.
int SyncDescriptor(int fd, bool) {
    const HANDLE handle = HandleOf(fd);
    if (::GetFileType(handle) != FILE_TYPE_DISK)
        return 0;  // a console or pipe holds nothing to flush
    return ::FlushFileBuffers(handle) ? 0 : LastErrno();
}

// Returns success without doing anything; folders are not synchronized here.
int SyncFolder(const std::string&) {
    return 0;
}

// MOVEFILE_WRITE_THROUGH makes the call return only once the move is done on disk, which matters
// when a move across volumes becomes a copy and delete.
int ReplaceEntry(const std::string& from, const std::string& to) {
    return ::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : LastErrno();
}

// Without MOVEFILE_REPLACE_EXISTING, an existing target makes the move fail, and LastErrno turns
// that into EEXIST.
int MoveEntryNoReplace(const std::string& from, const std::string& to) {
    return ::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : LastErrno();
}

int RemoveEntry(const std::string& path) {
    return ::DeleteFileW(Wide(path).c_str()) ? 0 : LastErrno();
}

// Always fails with EOPNOTSUPP, and NameUnnamed does the same.
int OpenUnnamed(const std::string&, unsigned, int* err) {
    *err = EOPNOTSUPP;
    return -1;
}

int NameUnnamed(int, const std::string&) {
    return EOPNOTSUPP;
}

// GetTempFileNameW with 0 for its number creates an empty file with a unique name. That file is
// then reopened with CREATE_ALWAYS and delete-on-close. If the reopen fails, the empty file is
// removed so nothing is left behind. Only delete sharing is allowed, so other openers cannot read
// or write the file.
int OpenPrivateTemporary(int* err) {
    wchar_t folder[MAX_PATH + 1] = {};
    wchar_t name[MAX_PATH + 1] = {};
    if (::GetTempPathW(MAX_PATH + 1, folder) == 0 || ::GetTempFileNameW(folder, L"rcv", 0, name) == 0) {
        *err = LastErrno();
        return -1;
    }
    // Deleted when its last handle closes, also when the process is ended from outside.
    const HANDLE handle = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *err = LastErrno();
        ::DeleteFileW(name);
        return -1;
    }
    const int fd = windows::DescriptorFor(handle, _O_RDWR);
    if (fd < 0)
        *err = errno;
    return fd;
}

// GetConsoleMode succeeds only on a console handle, so output redirected to a file or pipe counts
// as no terminal.
bool IsTerminal(int fd) {
    DWORD mode = 0;
    const HANDLE handle = HandleOf(fd);
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

// Returns the visible window width, Right - Left + 1; a window from column 0 to 119 gives 120.
// When the handle is not a console, it returns 80.
int TerminalColumns(int fd) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(HandleOf(fd), &info) && info.srWindow.Right > info.srWindow.Left)
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 80;
}

namespace {

// Spaces up to the last column but one (writing the last one would move the cursor to the next row).
std::string Blanks(int fd, std::size_t from) {
    // With 80 columns and 30 characters already written, this gives 79 - 30 = 49 spaces. When
    // `from` is already at or past the limit, no spaces are returned.
    const auto width = static_cast<std::size_t>(std::max(TerminalColumns(fd) - 1, 0));
    return std::string(width > from ? width - from : 0, ' ');
}

}  // namespace

// Spaces rather than escape sequences: every console reads them alike (Windows' own before 10 and
// Wine's take "\x1b[K" for text).
std::string EraseLineText(int fd) {
    // The carriage return, the blanks and a second carriage return leave the cursor at column 0 of
    // a cleared line.
    std::string text(1, '\r');
    text += Blanks(fd, 0);
    text += '\r';
    return text;
}

// `written` is how many characters the line already holds; only the columns after them are
// blanked.
std::string EraseRestOfLineText(int fd, std::size_t written) {
    return Blanks(fd, written);
}

void UseBinaryStandardOutput() {
    ::_setmode(kStandardOutput, _O_BINARY);
    // A recording or a tar read from a pipe: no CR-LF translation, no end at a Ctrl+Z byte.
    ::_setmode(kStandardInput, _O_BINARY);
}

// gmtime_s takes its arguments in the order (tm*, time_t*).
void UtcCalendarTime(std::time_t seconds, std::tm* utc) {
    ::gmtime_s(utc, &seconds);
}

long ProcessId() {
    return static_cast<long>(::GetCurrentProcessId());
}

// Treats a pid of 0 or less as ended. A pid that OpenProcess refuses for another reason, such as
// access denied, is reported as still running. A wait with a zero timeout that finds the process
// signaled means it has exited.
bool ProcessIsGone(long pid) {
    if (pid <= 0)
        return true;
    const HANDLE process =
        ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr)
        return ::GetLastError() == ERROR_INVALID_PARAMETER;  // no such process; a refusal means it runs
    const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
}

std::string MachineName() {
    wchar_t name[256] = {};
    // Passes 255 for a buffer of 256 characters, which leaves room for the NUL. On success, `size`
    // holds the number of characters written without the NUL, so Narrow is given that exact
    // length.
    DWORD size = 255;
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size))
        return {};
    return windows::Narrow(name, static_cast<int>(size));
}

const char* PlatformNote() {
    return " (Windows x86-64)";
}

// Rebuilds the arguments from the UTF-16 command line, because `argv` holds them in the ANSI code
// page. Backslashes become '/' in every argument except the program path. If the command line
// cannot be split, `argv` is copied as it stands.
std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        std::string argument = windows::Narrow(wide[i]);
        if (i > 0)
            std::replace(argument.begin(), argument.end(), '\\', '/');
        arguments.push_back(std::move(argument));
    }
    ::LocalFree(wide);
    return arguments;
}

// Does nothing; Windows gets no read-ahead advice here.
void AdviseWillRead(int, std::uint64_t, std::uint64_t) {}

bool OnNetworkFileSystem(const std::string& path) {
    // A share named by its server (\\server\share, here with '/'), or a drive letter mapped to one.
    if (path.rfind("//", 0) == 0)
        return true;
    // A path without a drive letter, such as a relative one, is treated as local.
    if (path.size() < 2 || path[1] != ':')
        return false;
    // Only the drive is asked about; "C:/calls/x" checks "C:\".
    const std::wstring root = Wide(path.substr(0, 2) + "\\");
    return ::GetDriveTypeW(root.c_str()) == DRIVE_REMOTE;
}

}  // namespace recplay

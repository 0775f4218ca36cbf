// What the converters ask of the operating system besides reading and writing whole files: the kind,
// size and age of a path, folders, descriptors, flushing to disk, the console and other processes.
// One header for POSIX and Windows (system_posix.cpp, system_windows.cpp): paths are UTF-8 on both,
// and errors are errno values on both, so that callers tell a full disk from a missing folder alike.
//
// A descriptor is an int on both: on Windows a C runtime descriptor over a file handle opened through
// the wide-character API, always in binary mode (libsndfile's sf_open_fd takes such descriptors too).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_io.h"

namespace recplay {

inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

enum class PathKind {
    RegularFile,
    Folder,
    SymbolicLink,  // only when the link itself was asked about
    DeviceOrPipe,  // a character device, FIFO or socket
    Other,
};

struct PathStatus {
    PathKind kind = PathKind::Other;
    std::uint64_t size = 0;
    unsigned permissions = 0;  // the mode's 07777 bits (on Windows 0444 or 0666)
    FileId id;
    std::int64_t modifiedSeconds = 0;  // since the epoch
    long modifiedNanoseconds = 0;
    // The last change of the entry's data or status (POSIX's ctime, NTFS's change time), which no
    // program can set back as it can the modification time.
    std::int64_t changedSeconds = 0;
    long changedNanoseconds = 0;
};

// The status of the entry `path` names (its link's target when `followLinks`); none with *err set
// to the errno value when it cannot be found.
std::optional<PathStatus> StatusOf(const std::string& path, bool followLinks = true, int* err = nullptr);
std::optional<PathStatus> StatusOfDescriptor(int fd, int* err = nullptr);

// Creates one folder with `permissions` (less the umask); 0 or the errno value (EEXIST when there
// is one).
int MakeFolder(const std::string& path, unsigned permissions);
// The names in `folder`, "." and ".." left out, in the system's order; false with *err.
bool ListFolder(const std::string& folder, std::vector<std::string>* names, int* err);

enum class OpenFor {
    Reading,            // an existing file, a FIFO too
    ReadingNoWait,      // an existing file; never blocks on a FIFO
    Appending,          // created when missing, every write at the end
    AppendingNoFollow,  // the same, but a symbolic link at the name is refused (ELOOP)
    Writing,            // created when missing, truncated
    CreatingNew,        // a new file only (EEXIST when the name is taken); never follows a link; also
                        // readable, so that what was written can be read back before it is named
};
// Opens `path`; the descriptor, or -1 with *err.
int OpenDescriptor(const std::string& path, OpenFor purpose, int* err, unsigned permissions = 0666);
// 0 or the errno value.
int CloseDescriptor(int fd);
// One read or write, retried when interrupted; the count, or -1 with errno set.
std::ptrdiff_t ReadDescriptor(int fd, void* data, std::size_t count);
std::ptrdiff_t WriteDescriptor(int fd, const void* data, std::size_t count);
// At an absolute offset, not moving the descriptor's position.
std::ptrdiff_t ReadDescriptorAt(int fd, void* data, std::size_t count, std::uint64_t offset);
std::ptrdiff_t WriteDescriptorAt(int fd, const void* data, std::size_t count, std::uint64_t offset);
// Asks the system to start reading these bytes now, so that several parts asked for at once are
// fetched side by side rather than one after another (nothing where the system has no such advice).
void AdviseWillRead(int fd, std::uint64_t offset, std::uint64_t count);
// lseek(); -1 with errno set on a pipe or terminal.
std::int64_t SeekDescriptor(int fd, std::int64_t offset, int whence);
// 0 or the errno value.
int TruncateDescriptor(int fd, std::uint64_t size);
// Flushes the file's data (and, unless `dataOnly`, its metadata) to the disk; 0 or the errno value.
int SyncDescriptor(int fd, bool dataOnly = false);
// Flushes a folder's entries to disk after a rename or a new name; 0 or the errno value. File
// systems that cannot flush a folder (and Windows, whose renames are written through) report 0.
int SyncFolder(const std::string& folder);

// Whether the folder that holds `path` lies on a file system shared between machines (NFS, SMB,
// FUSE mounts such as sshfs, cluster file systems), where locks and shared memory may not reach every
// machine; false when it cannot tell.
bool OnNetworkFileSystem(const std::string& path);

// Renames `from` to `to`, replacing what `to` names, atomically and (Windows) written through;
// 0 or the errno value.
int ReplaceEntry(const std::string& from, const std::string& to);
// The same, but failing with EEXIST rather than replace a file that `to` names.
int MoveEntryNoReplace(const std::string& from, const std::string& to);
// Removes a file (not a folder); 0 or the errno value.
int RemoveEntry(const std::string& path);

// A file without a name in `folder` (Linux's O_TMPFILE), for writing and reading back; -1 with
// *err set, EOPNOTSUPP where the system or file system has none. NameUnnamed() gives it `path`
// (EEXIST when taken).
int OpenUnnamed(const std::string& folder, unsigned permissions, int* err);
int NameUnnamed(int fd, const std::string& path);
// A private scratch file in the temporaries' folder ($TMPDIR or /tmp; Windows: %TEMP%), for writing
// and reading, that no other name reaches and that is gone when closed or when the process ends,
// however it ends; -1 with *err set.
int OpenPrivateTemporary(int* err);

// Whether `fd` is a console or terminal, and how many columns it has (80 when it cannot tell).
bool IsTerminal(int fd);
int TerminalColumns(int fd);
// What puts the cursor back at the start of the terminal line that `fd` writes to and blanks the
// line ("\r\x1b[K"), and what blanks the rest of the line after `written` columns ("\x1b[K"). A
// Windows console gets spaces, which every console reads alike.
std::string EraseLineText(int fd);
std::string EraseRestOfLineText(int fd, std::size_t written);
// Standard output, and standard input, as byte streams: no line-end translation (Windows), nothing
// to do on POSIX.
void UseBinaryStandardOutput();

// `seconds` since the epoch as a calendar time in UTC (gmtime_r).
void UtcCalendarTime(std::time_t seconds, std::tm* utc);

// This process's id, and whether process `pid` of this machine has ended.
long ProcessId();
bool ProcessIsGone(long pid);
// The machine's name, as the system tells it; empty when it cannot.
std::string MachineName();
// What `--version` adds after the version to name the system it was built for: nothing on Linux,
// whose build has always said just its version, " (Windows x86-64)" on Windows.
const char* PlatformNote();

// The program's arguments as UTF-8 (on Windows read again from the wide-character command line,
// since argv holds them in the ANSI code page; there a '\' becomes '/', the separator that every
// path helper splits at and that Windows takes as well).
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace recplay

// The Windows side of paths.h. The per-user folders lie under %LOCALAPPDATA%\recplay (or under
// $XDG_DATA_HOME / $XDG_CACHE_HOME when those name a folder, as on Linux), which only the user
// and the system may enter.
#include "platform/paths.h"

#include <cerrno>
#include <cstdlib>

#include "platform/system.h"
#include "platform/windows_support.h"

namespace recplay {

using windows::LastErrno;
using windows::Wide;

bool RemoveFile(const std::string& path, FileError* error) {
    if (::DeleteFileW(Wide(path).c_str()))
        return true;
    const int err = LastErrno();
    // A file that is already missing counts as removed, and FailWith is not called for it.
    return err == ENOENT || FailWith(error, path, err);
}

bool RenameFile(const std::string& from, const std::string& to, FileError* error) {
    // REPLACE_EXISTING lets the target be overwritten, and WRITE_THROUGH makes the call return
    // only once the move has been flushed to disk. Any error names the target.
    if (::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    return FailWith(error, to, LastErrno());
}

std::string ExecutableFolder() {
    std::wstring buffer(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // A count that reaches the buffer size means the path was cut short, so no folder is returned.
    if (n == 0 || n >= buffer.size())
        return {};
    std::string path = windows::Narrow(buffer.c_str(), static_cast<int>(n));
    // The module path uses backslashes, so both separators are searched for.
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool FolderIsWritable(const std::string& folder) {
    std::string probe = folder;
    if (!probe.empty() && probe.back() != '/' && probe.back() != '\\')
        probe += '/';
    probe += ".recplay-probe-" + std::to_string(ProcessId());
    // CREATE_NEW fails rather than open an existing probe, and DELETE_ON_CLOSE removes the file
    // when the handle closes, so no probe stays behind.
    const HANDLE handle = ::CreateFileW(Wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(handle);
    return true;
}

namespace {

std::string Variable(const wchar_t* name) {
    const wchar_t* value = ::_wgetenv(name);
    return value != nullptr ? windows::Narrow(value) : std::string();
}

// A drive letter followed by a separator ("C:/x", "C:\x"), or a leading separator, counts as
// absolute; a drive-relative "C:x" does not.
bool IsAbsolute(const std::string& path) {
    return (path.size() >= 3 && path[1] == ':' && (path[2] == '/' || path[2] == '\\')) ||
           (!path.empty() && (path[0] == '/' || path[0] == '\\'));
}

std::string PrivateUserFolder(const wchar_t* xdgVariable, const char* below) {
    std::string base = Variable(xdgVariable);
    std::string folder;
    if (IsAbsolute(base)) {
        folder = base + "/recplay";
    } else {
        base = Variable(L"LOCALAPPDATA");
        if (!IsAbsolute(base))
            return {};
        // Without an absolute XDG folder, the data folder is %LOCALAPPDATA%/recplay and the cache
        // folder is %LOCALAPPDATA%/recplay/cache.
        folder = base + "/recplay" + below;
    }
    FileError ignored;
    // The trailing '/' makes the folder itself part of the folder part that MakeParentFolders
    // creates.
    if (!MakeParentFolders(folder + "/", &ignored))
        return {};
    const std::optional<PathStatus> status = StatusOf(folder, false);
    if (!status || status->kind != PathKind::Folder)
        return {};
    return folder + "/";
}

}  // namespace

std::string PrivateCacheFolder() {
    return PrivateUserFolder(L"XDG_CACHE_HOME", "/cache");
}

std::string PrivateDataFolder() {
    return PrivateUserFolder(L"XDG_DATA_HOME", "");
}

}  // namespace recplay

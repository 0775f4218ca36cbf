// The POSIX side of paths.h: names, the executable's folder and the XDG folders.
#include "platform/paths.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace recplay {

bool RemoveFile(const std::string& path, FileError* error) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return true;
    return FailWith(error, path, errno);
}

bool RenameFile(const std::string& from, const std::string& to, FileError* error) {
    if (::rename(from.c_str(), to.c_str()) == 0)
        return true;
    return FailWith(error, to, errno);
}

std::string ExecutableFolder() {
    std::string buffer(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (n <= 0)
        return {};
    buffer.resize(static_cast<std::size_t>(n));
    const auto slash = buffer.rfind('/');
    if (slash == std::string::npos)
        return {};
    return buffer.substr(0, slash + 1);
}

bool FolderIsWritable(const std::string& folder) {
    // access(W_OK) says yes to root even on a read-only mount's neighbours and to ACL corner
    // cases; creating a file is the only honest test.
    std::string probe = folder;
    if (!probe.empty() && probe.back() != '/')
        probe += '/';
    probe += ".recplay-probe-XXXXXX";
    const int fd = ::mkostemp(probe.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

namespace {

// `recplay` below an XDG base folder (the variable `xdgVariable`, else `fallback` below $HOME),
// made private to the user; see PrivateCacheFolder.
std::string PrivateUserFolder(const char* xdgVariable, const char* fallback) {
    std::string base;
    std::size_t made = 1;  // folders are made from after here on
    const char* xdg = std::getenv(xdgVariable);
    if (xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] != '/')
            return {};
        base = std::string(home) + "/" + fallback;
        made = std::string_view(home).size() + 1;
    }
    // The base folder and those above it may be missing (~/.local, an XDG folder named before it
    // was made); they are made private, as XDG asks.
    for (auto slash = base.find('/', made); slash != std::string::npos; slash = base.find('/', slash + 1))
        ::mkdir(base.substr(0, slash).c_str(), 0700);
    ::mkdir(base.c_str(), 0700);  // may exist already
    const std::string folder = base + "/recplay";
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return {};
    // A mode someone (or an old version) left wrong is repaired: too open, or closed to ourselves.
    if ((st.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0)
        return {};
    // Checked once more through a descriptor that cannot have followed a link swapped in meanwhile.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const bool privateNow =
        fd >= 0 && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
    if (fd >= 0)
        ::close(fd);
    if (!privateNow)
        return {};
    return folder + "/";
}

}  // namespace

std::string PrivateCacheFolder() {
    return PrivateUserFolder("XDG_CACHE_HOME", ".cache");
}

std::string PrivateDataFolder() {
    return PrivateUserFolder("XDG_DATA_HOME", ".local/share");
}

}  // namespace recplay

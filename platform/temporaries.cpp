#include "platform/temporaries.h"

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace recplay {

namespace {

constexpr std::string_view kInstancePrefix = "recplay-";
constexpr const char* kLockName = "lock";
// A folder younger than this may belong to an instance between mkdtemp and its lock.
constexpr std::time_t kStartingSeconds = 10;

// Removes what `folderFd` holds (files, links, empty folders; nothing is followed), then the
// folder `name` itself from `parentFd`.
void RemoveFolderAt(int parentFd, const char* name) {
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR* dir = ::fdopendir(fd)) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string_view entryName = entry->d_name;
                if (entryName == "." || entryName == "..")
                    continue;
                if (::unlinkat(fd, entry->d_name, 0) != 0 && errno == EISDIR)
                    ::unlinkat(fd, entry->d_name, AT_REMOVEDIR);
            }
            ::closedir(dir);  // closes fd
        } else {
            ::close(fd);
        }
    }
    ::unlinkat(parentFd, name, AT_REMOVEDIR);
}

// True when the instance folder `name` of `baseFd` is stale: it is ours, not young, and its lock
// file is there and free. A folder without a lock file is left alone: it may be anything that
// happens to share the prefix. The lock stays taken (until the caller closes `lockFd`), so no
// instance can take the folder for its own while it is removed.
bool IsStale(int baseFd, const char* name, int* lockFd) {
    struct stat st {};
    if (::fstatat(baseFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if (std::time(nullptr) - st.st_mtime < kStartingSeconds)
        return false;
    const std::string lockPath = std::string(name) + "/" + kLockName;
    *lockFd = ::openat(baseFd, lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    return *lockFd >= 0 && ::fstat(*lockFd, &st) == 0 && S_ISREG(st.st_mode) &&
           ::flock(*lockFd, LOCK_EX | LOCK_NB) == 0;
}

}  // namespace

bool FolderIsPrivate(const std::string& folder) {
    struct stat st {};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool IsSystemProgramFolder(std::string_view folder) {
    static constexpr std::string_view kSystemFolders[] = {"/usr/",   "/bin/", "/sbin/", "/lib/",
                                                          "/lib64/", "/opt/", "/etc/",  "/snap/"};
    for (const std::string_view system : kSystemFolders) {
        if (folder.starts_with(system) || folder == system.substr(0, system.size() - 1))
            return true;
    }
    return false;
}

void RemoveStaleInstanceFolders(const std::string& base) {
    const int baseFd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd < 0)
        return;
    DIR* dir = ::fdopendir(::dup(baseFd));
    if (dir == nullptr) {
        ::close(baseFd);
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::string_view(entry->d_name).starts_with(kInstancePrefix))
            stale.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : stale) {
        int lockFd = -1;
        if (IsStale(baseFd, name.c_str(), &lockFd))
            RemoveFolderAt(baseFd, name.c_str());
        if (lockFd >= 0)
            ::close(lockFd);
    }
    ::close(baseFd);
}

std::unique_ptr<InstanceFolder> InstanceFolder::Create(const std::string& base, FileError* error) {
    RemoveStaleInstanceFolders(base);
    std::string path = base + std::string(kInstancePrefix) + "XXXXXX";
    if (::mkdtemp(path.data()) == nullptr) {
        FailWith(error, base, errno);
        return nullptr;
    }
    path += '/';
    const std::string lockPath = path + kLockName;
    const int lockFd =
        ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (lockFd < 0 || ::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
        FailWith(error, lockPath, errno);
        if (lockFd >= 0)
            ::close(lockFd);
        ::unlink(lockPath.c_str());
        ::rmdir(path.c_str());
        return nullptr;
    }
    return std::unique_ptr<InstanceFolder>(new InstanceFolder(std::move(path), lockFd));
}

InstanceFolder::~InstanceFolder() {
    // The lock is held until the folder is gone, so no other instance takes it for stale meanwhile.
    RemoveFolderAt(AT_FDCWD, path_.substr(0, path_.size() - 1).c_str());
    ::close(lockFd_);
}

}  // namespace recplay

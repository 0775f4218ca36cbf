// Private temporary files: a folder that only this user can reach, and inside it a folder of this
// process's own, so that two running instances never touch each other's files and nobody else can
// plant, read or swap one.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/file_io.h"

namespace recplay {

// True when `folder` is a folder that belongs to the user and that nobody else may write (no group
// or other write bit), so that whatever appears in it was put there by the user.
bool FolderIsPrivate(const std::string& folder);

// True for the folders an operating system installs programs into (/usr/..., /bin, /opt/...): they
// belong to root and to the package manager, so even root keeps its temporary files out of them.
bool IsSystemProgramFolder(std::string_view folder);

// `<base>recplay-XXXXXX/`, mode 0700, made with mkdtemp and held with a lock (flock on its file
// "lock") while the object lives; removed with everything in it when the object goes. Before it is
// made, the folders of instances that are gone (their lock free, older than a few seconds) are
// removed.
class InstanceFolder {
public:
    // `base` with its trailing '/'. Null, with *error, when the folder cannot be made.
    static std::unique_ptr<InstanceFolder> Create(const std::string& base, FileError* error);
    ~InstanceFolder();
    InstanceFolder(const InstanceFolder&) = delete;
    InstanceFolder& operator=(const InstanceFolder&) = delete;

    // The folder, with its trailing '/'.
    const std::string& Path() const { return path_; }

private:
    InstanceFolder(std::string path, int lockFd) : path_(std::move(path)), lockFd_(lockFd) {}

    std::string path_;
    int lockFd_;
};

// Removes the `recplay-*` folders of `base` (with its trailing '/') that belong to the user and
// whose instance is gone: their lock file is there and nobody holds it, and they are older than a
// few seconds (an instance that is starting may not have taken its lock yet).
void RemoveStaleInstanceFolders(const std::string& base);

}  // namespace recplay

// Paths and the folders the programs use: the one home of the path helpers, so that every part of
// the pipeline and recconv splits, joins and creates paths the same way.
#pragma once

#include <string>
#include <string_view>

#include "platform/file_io.h"

namespace recplay {

// The part of a path after its last '/' (the whole path when it has none).
std::string_view FileNameOf(std::string_view path);
// The part of a path up to and including its last '/' (empty when it has none).
std::string_view FolderOf(std::string_view path);
// `folder` joined with `name` by one '/'; an empty folder means the current one (just `name`).
std::string JoinPath(std::string_view folder, std::string_view name);
// The path without its trailing slashes ("/" stays "/").
std::string WithoutTrailingSlashes(std::string path);

// True when `path` names an existing entry (any kind), without following a final symbolic link.
bool PathExists(const std::string& path);
// Removes a file; true when it is gone afterwards (also when it never existed).
bool RemoveFile(const std::string& path, FileError* error = nullptr);
// Renames within one file system, replacing the target atomically.
bool RenameFile(const std::string& from, const std::string& to, FileError* error = nullptr);
// Creates the folders leading to `path` (its folder part, as mkdir -p) that are missing. Others
// may be creating the same folders at the same time. *error names the folder that failed.
bool MakeParentFolders(std::string_view path, FileError* error);

// The folder of the running executable, with a trailing '/'; empty when it cannot be found.
std::string ExecutableFolder();
// True when the current user may create files in `folder`.
bool FolderIsWritable(const std::string& folder);
// A private per-user folder ($XDG_CACHE_HOME/recplay, else ~/.cache/recplay), created with mode
// 0700 when missing and set to 0700 when it has another mode, with a trailing '/'. Empty when it
// cannot be made, is not a folder (a link, a file) or belongs to someone else.
std::string PrivateCacheFolder();
// The same for what the user keeps ($XDG_DATA_HOME/recplay, else ~/.local/share/recplay).
std::string PrivateDataFolder();

}  // namespace recplay

/*
 * Splits and joins '/'-separated paths as string views, and creates missing parent folders one
 * path prefix at a time.
 */
#include "platform/paths.h"

#include <cerrno>

#include "platform/system.h"

namespace recplay {

std::string_view FileNameOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// FolderOf("a/b.wav") is "a/"; keeping the slash means JoinPath adds none.
std::string_view FolderOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string joined(folder);
    if (!joined.empty() && joined.back() != '/')
        joined += '/';
    joined += name;
    return joined;
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool PathExists(const std::string& path) {
    return StatusOf(path, false).has_value();
}

bool MakeParentFolders(std::string_view path, FileError* error) {
    const std::string_view folder = FolderOf(path);
    // Starting the search at 1 skips a root slash, so for "/a/b/c.wav" it makes "/a" and then
    // "/a/b". EEXIST is accepted, so another process making the same folder causes no failure.
    for (std::size_t end = folder.find('/', 1); end != std::string_view::npos; end = folder.find('/', end + 1)) {
        const std::string part(folder.substr(0, end));
        if (const int err = MakeFolder(part, 0777); err != 0 && err != EEXIST)
            return FailWith(error, part, err);
    }
    return true;
}

}  // namespace recplay

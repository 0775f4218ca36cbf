/*
 * Turns a manifest of recording paths into a list of strings. ReadManifest opens the named file,
 * or uses standard input for "-", and reads it whole into memory. It closes only a descriptor it
 * opened itself, then hands the text to SplitManifest, which cuts it at each separator. A read
 * error returns errno against the shown name instead of a partial list.
 */
#include "cli/manifest.h"

#include <cerrno>

#include "platform/system.h"

namespace recplay {

std::vector<std::string> SplitManifest(std::string_view text, bool nulSeparated) {
    const char separator = nulSeparated ? '\0' : '\n';
    std::vector<std::string> paths;
    while (!text.empty()) {
        // With no separator left, end is npos and substr takes the rest, so a last entry without a
        // final newline is kept: "a\nb" gives "a" and "b".
        const auto end = text.find(separator);
        std::string_view entry = text.substr(0, end);
        // A list saved on Windows ends its lines with "\r\n"; a name that really ends in '\r' can
        // still be listed with -0.
        if (!nulSeparated && entry.ends_with('\r'))
            entry.remove_suffix(1);
        if (!entry.empty())
            paths.emplace_back(entry);
        if (end == std::string_view::npos)
            break;
        // Skipping end + 1 steps over the separator; a text ending in one becomes empty here and
        // the loop ends.
        text.remove_prefix(end + 1);
    }
    return paths;
}

Expected<std::vector<std::string>, FileError> ReadManifest(const std::string& path, bool nulSeparated) {
    const bool standardInput = path == "-";
    const std::string shown = standardInput ? std::string("standard input") : path;
    int openError = 0;
    const int fd = standardInput ? kStandardInput : OpenDescriptor(path, OpenFor::Reading, &openError);
    if (fd < 0)
        return Unexpected{ErrnoError(shown, openError)};
    std::string text;
    char buffer[65536];
    bool ok = true;
    int err = 0;
    for (;;) {
        const std::ptrdiff_t n = ReadDescriptor(fd, buffer, sizeof buffer);
        if (n < 0) {
            ok = false;
            // errno is taken at once, before CloseDescriptor below can change it.
            err = errno;
        }
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (!standardInput)
        CloseDescriptor(fd);
    if (!ok)
        return Unexpected{ErrnoError(shown, err)};
    return SplitManifest(text, nulSeparated);
}

}  // namespace recplay

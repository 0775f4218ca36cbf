// --files-from: the recordings to convert, listed in a file (or standard input) instead of on the
// command line, as `find` or a database export produces them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/expected.h"
#include "platform/file_io.h"

namespace recplay {

// Splits a manifest into paths: one a line, or NUL-separated when `nulSeparated` (find -print0),
// which is the only way to list a name holding a line break. A line's trailing '\r' (a list written
// on Windows) is dropped; empty entries are skipped; nothing else is trimmed, since spaces may
// belong to a name.
std::vector<std::string> SplitManifest(std::string_view text, bool nulSeparated);

// Reads the manifest at `path` ("-" for standard input) and splits it.
Expected<std::vector<std::string>, FileError> ReadManifest(const std::string& path, bool nulSeparated);

}  // namespace recplay

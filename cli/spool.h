// Private temporaries without a name, for what must be whole before it goes on: a recording read
// from standard input (its length decides the output's header), and an output bound for a pipe in
// a kind whose header is completed at its end (FLAC's stream info, MP3's length header), which is
// written to a file that can be rewound and then copied out, so that a pipe receives exactly the
// bytes a file would hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/sha256.h"
#include "platform/file_io.h"

namespace recplay {

// Copies `length` bytes from offset 0 of `from` to `to` (written in order, as a pipe needs),
// adding them to `digest` when given. On failure *error names `fromName` when reading failed and
// `toName` when writing did.
bool CopyToDescriptor(int from, std::uint64_t length, int to, Sha256* digest, const std::string& fromName,
                      const std::string& toName, FileError* error);

// Standard input, whole: a regular file is read where it is, anything else (a pipe, a socket, a
// terminal) is read to its end into a private temporary first.
struct StandardInput {
    int fd = -1;  // at offset `start`; owned (closed by the destructor) when it is a temporary
    bool owned = false;
    std::uint64_t start = 0;  // where the recording begins in `fd`
    std::uint64_t size = 0;
    std::string sha256;  // of the recording's bytes, when asked for

    StandardInput() = default;
    ~StandardInput();
    StandardInput(const StandardInput&) = delete;
    StandardInput& operator=(const StandardInput&) = delete;
};

// Reads standard input (descriptor `fd`, 0 in recconv) as one recording; `shownName` names it in
// errors. `hash`: compute its SHA-256 on the way.
bool TakeStandardInput(int fd, const std::string& shownName, bool hash, StandardInput* input, FileError* error);

}  // namespace recplay

// SHA-256 of what recconv reads and writes, for the report, the tar index and --skip-done: a
// recording or an output is known by the digest of its bytes, which anybody can check with
// sha256sum. Computed by nettle (Windows: the system's CNG).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/file_io.h"

namespace recplay {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(std::span<const std::uint8_t> bytes);
    // The digest as 64 lowercase hexadecimal digits; the state starts afresh.
    std::string HexDigest();

    struct State;

private:
    std::unique_ptr<State> state_;
};

// The digest of the bytes [offset, offset + length) of `fd`, read with pread (the descriptor's own
// position is left alone); of everything from `offset` to the end when `length` is none.
std::optional<std::string> Sha256OfDescriptor(int fd, std::uint64_t offset, std::optional<std::uint64_t> length,
                                              FileError* error, const std::string& shownName);

// The digest of the whole file at `path`.
std::optional<std::string> Sha256OfFile(const std::string& path, FileError* error);

// True for 64 lowercase hexadecimal digits.
bool IsSha256Text(std::string_view text);

}  // namespace recplay

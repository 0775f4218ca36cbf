#include "cli/sha256.h"

#include <cerrno>
#include <fcntl.h>
#include <nettle/sha2.h>
#include <unistd.h>
#include <vector>

namespace recplay {

struct Sha256::State {
    sha256_ctx context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    sha256_init(&state_->context);
}

Sha256::~Sha256() = default;

void Sha256::Update(std::span<const std::uint8_t> bytes) {
    sha256_update(&state_->context, bytes.size(), bytes.data());
}

std::string Sha256::HexDigest() {
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&state_->context, sizeof digest, digest);  // also starts afresh
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * sizeof digest);
    for (const std::uint8_t byte : digest) {
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 15]);
    }
    return text;
}

std::optional<std::string> Sha256OfDescriptor(int fd, std::uint64_t offset, std::optional<std::uint64_t> length,
                                              FileError* error, const std::string& shownName) {
    // Large enough that the system calls cost nothing beside the digest; a recording is read once
    // more from the page cache.
    constexpr std::size_t kPiece = 1 << 20;
    thread_local std::vector<std::uint8_t> buffer(kPiece);
    Sha256 digest;
    std::uint64_t left = length.value_or(UINT64_MAX);
    while (left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
        const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            FailWith(error, shownName, errno, "cannot be read for its SHA-256");
            return std::nullopt;
        }
        if (got == 0) {
            if (length) {
                Fail(error, shownName, "ended before its SHA-256 was complete", FileErrorKind::Changed);
                return std::nullopt;
            }
            break;
        }
        digest.Update({buffer.data(), static_cast<std::size_t>(got)});
        offset += static_cast<std::uint64_t>(got);
        left -= static_cast<std::uint64_t>(got);
    }
    return digest.HexDigest();
}

std::optional<std::string> Sha256OfFile(const std::string& path, FileError* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        FailWith(error, path, errno);
        return std::nullopt;
    }
    auto digest = Sha256OfDescriptor(fd, 0, std::nullopt, error, path);
    ::close(fd);
    return digest;
}

bool IsSha256Text(std::string_view text) {
    if (text.size() != 64)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

}  // namespace recplay

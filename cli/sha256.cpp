/*
 * Computes SHA-256 digests as lowercase hex text. Sha256 hides its backend behind the State type:
 * Windows CNG under _WIN32, and nettle elsewhere. HexDigest finishes the digest and leaves the
 * object ready to hash again. Sha256OfDescriptor hashes a byte range of an open descriptor,
 * reading it in pieces, and Sha256OfFile opens a file and hashes all of it. IsSha256Text checks
 * that a string has the shape of such a digest.
 */
#include "cli/sha256.h"

#include <algorithm>
#include <cerrno>
#if defined(_WIN32)
#include <windows.h>
#include <bcrypt.h>
#else
#include <nettle/sha2.h>
#endif
#include <vector>

#include "platform/system.h"

namespace recplay {

#if defined(_WIN32)

namespace {
// The algorithm's provider, opened once for the process.
BCRYPT_ALG_HANDLE Provider() {
    // A function-local static, so the provider is opened once and is initialised only once even
    // when several threads call this at the same time.
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        return opened;
    }();
    return provider;
}
}  // namespace

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
    // Creates a fresh hash object; Finish calls this again so the same Sha256 can be reused.
    void Start() { BCryptCreateHash(Provider(), &hash, nullptr, 0, nullptr, 0, 0); }
    ~State() {
        if (hash != nullptr)
            BCryptDestroyHash(hash);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->Start();
}

Sha256::~Sha256() = default;

void Sha256::Update(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        // Pieces are capped at 1 GiB to fit the ULONG length; e.g. 3 GiB is hashed in three calls.
        const auto n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
        BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes.data()), n, 0);
        bytes = bytes.subspan(n);
    }
}

namespace {
constexpr std::size_t kDigestBytes = 32;
void Finish(Sha256::State& state, std::uint8_t* digest) {
    // Destroying the hash and starting again matches nettle's reset after a digest, so both
    // backends behave the same.
    BCryptFinishHash(state.hash, digest, kDigestBytes, 0);
    BCryptDestroyHash(state.hash);
    state.hash = nullptr;
    state.Start();
}
}  // namespace

#else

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

namespace {
constexpr std::size_t kDigestBytes = SHA256_DIGEST_SIZE;
void Finish(Sha256::State& state, std::uint8_t* digest) {
    sha256_digest(&state.context, kDigestBytes, digest);  // also starts afresh
}
}  // namespace

#endif

std::string Sha256::HexDigest() {
    std::uint8_t digest[kDigestBytes];
    Finish(*state_, digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * sizeof digest);
    for (const std::uint8_t byte : digest) {
        // High nibble first: the byte 0xa5 becomes "a5".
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
    // One 1 MiB buffer per thread, reused across calls so workers do not share it.
    thread_local std::vector<std::uint8_t> buffer(kPiece);
    Sha256 digest;
    // Without a length, reading goes on until end of file.
    std::uint64_t left = length.value_or(UINT64_MAX);
    while (left > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kPiece));
        const std::ptrdiff_t got = ReadDescriptorAt(fd, buffer.data(), want, offset);
        if (got < 0) {
            FailWith(error, shownName, errno, "cannot be read for its SHA-256");
            return std::nullopt;
        }
        // End of file before the requested length counts as a Changed error; without a length it
        // simply ends the loop.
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
    int err = 0;
    const int fd = OpenDescriptor(path, OpenFor::ReadingNoWait, &err);
    if (fd < 0) {
        FailWith(error, path, err);
        return std::nullopt;
    }
    auto digest = Sha256OfDescriptor(fd, 0, std::nullopt, error, path);
    // The descriptor is closed whether or not hashing succeeded.
    CloseDescriptor(fd);
    return digest;
}

bool IsSha256Text(std::string_view text) {
    // Exactly 64 characters; uppercase hex is rejected, matching what HexDigest produces.
    if (text.size() != 64)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

}  // namespace recplay

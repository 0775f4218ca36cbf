// FNV-1a, 64 bits: simple enough to restate in any language, the same on every machine whatever its
// byte order or locale, and no library for it. Shards a recconv run by path and tells recordings of
// one size apart for the marks.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace recplay {

inline constexpr std::uint64_t kFnv1a64Start = 0xcbf29ce484222325ull;

// The hash of `hash`'s bytes followed by `bytes` (start from kFnv1a64Start).
constexpr std::uint64_t Fnv1a64Add(std::uint64_t hash, std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t b : bytes) {
        hash ^= b;
        hash *= 0x100000001b3ull;  // unsigned: wraps by definition
    }
    return hash;
}

inline std::uint64_t Fnv1a64(std::string_view bytes) {
    return Fnv1a64Add(kFnv1a64Start, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

}  // namespace recplay

/*
 * Renders bytes for JSON output. JsonString makes a quoted string literal that is valid JSON
 * whatever the input, and HexBytes gives the exact bytes as hexadecimal. JsonString walks the
 * input one UTF-8 sequence at a time, asking Utf8SequenceLength whether a well-formed sequence
 * starts at the front. Quotes, backslashes and control characters are escaped, and other sequences
 * are copied as they are.
 */
#include "cli/json_text.h"

#include <cstdint>
#include <cstdio>

namespace recplay {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s` (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), or 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view s) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    const std::uint8_t lead = byte(0);
    std::size_t length = 0;
    // Lead bytes E0, ED, F0 and F4 narrow the second byte's range. E0 80 80 is an overlong form,
    // ED A0 80 a surrogate and F4 90 80 80 lies above U+10FFFF, and each is refused. C0, C1 and F5
    // to FF never lead a sequence.
    std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input is refused, which also keeps every byte(i) inside
    // s.
    if (s.size() < length)
        return 0;
    if (byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

}  // namespace

std::string JsonString(std::string_view bytes, bool* replaced) {
    std::string out = "\"";
    bool anyReplaced = false;
    while (!bytes.empty()) {
        const char c = bytes.front();
        const std::size_t length = Utf8SequenceLength(bytes);
        if (length == 0) {
            out += "\\ufffd";
            anyReplaced = true;
            bytes.remove_prefix(1);
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<std::uint8_t>(c) < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<std::uint8_t>(c)));
            out += escaped;
        } else {
            out.append(bytes.substr(0, length));
        }
        bytes.remove_prefix(length);
    }
    if (replaced != nullptr)
        *replaced = anyReplaced;
    return out + "\"";
}

std::string HexBytes(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        // The high nibble comes first, so byte 0x3A gives "3a".
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

}  // namespace recplay

// Text for --json: strings escaped so that any file name yields valid JSON.
#pragma once

#include <string>
#include <string_view>

namespace recplay {

// `bytes` as a quoted JSON string. File names are bytes, not text: a byte that is not part of
// well-formed UTF-8 becomes U+FFFD, and *replaced (when given) says whether that happened.
std::string JsonString(std::string_view bytes, bool* replaced = nullptr);

// The bytes as lowercase hexadecimal, two digits each: the exact name when JsonString had to replace.
std::string HexBytes(std::string_view bytes);

}  // namespace recplay

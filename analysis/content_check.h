// Whether a recording's bytes look like the encoding its name chooses. The name is all a headerless
// recording has, so a renamed file, a file from another recorder or a program's data file named
// ".DAT" decodes to loud noise without a word unless somebody looks at the bytes themselves.
//
// The signs used, each cheap and in constant memory:
// - GSM: every record's frame starts with the signature nibble 0xD; random bytes have it in 1 of 16.
// - IMA blocks: every block header's step index is 0..88; random bytes have that in 89 of 65536.
// - V- codes: a code with magnitude bit 2 set raises the step index by 2 to 8, any other lowers it
//   by 1. Unless the index sits pinned at its largest step, at most one code in three can carry
//   that bit over a long stretch; real calls show about 19 %, noise about 50 %.
// - P- codes: the share of codes decoded with the step index near its top, where every code is a
//   near full-scale jump. Real calls spend a few percent there; noise nearly all the time, and a
//   program's bytes (zero runs between dense code) half of it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "decode/recording.h"
#include "platform/file_io.h"

namespace recplay {

struct ContentCheck {
    RecordingFormat named = RecordingFormat::Gsm;  // the encoding the file's name chooses
    std::uint64_t bytesChecked = 0;                // bytes looked at
    bool noAudio = false;                          // too short for one whole frame or block
    bool plausible = true;                         // the bytes look like `named` (or there is too little to tell)
    std::optional<RecordingFormat> looksLike;      // when not plausible: an encoding they do look like
};

// Looks at bytes from a recording's start, in pieces of any size; constant memory.
class ContentChecker {
public:
    explicit ContentChecker(RecordingFormat named) : named_(named) {}
    void Feed(std::span<const std::uint8_t> bytes);
    ContentCheck Result() const;

private:
    RecordingFormat named_;
    std::uint64_t offset_ = 0;           // bytes fed so far
    std::uint64_t gsmSigned_ = 0;        // GSM record starts whose first nibble is 0xD
    bool lastRecordSigned_ = false;      // the latest record start had it (it may not be whole yet)
    std::uint64_t imaBlocks_ = 0;        // block headers seen whole
    std::uint64_t imaHeadersValid_ = 0;  // ... whose step index is 0..88
    std::uint64_t imaCodedHeaders_ = 0;  // ... of them with an index above 0
    std::uint8_t imaIndexLow_ = 0;       // byte 2 of the current block, until byte 3 comes
    std::uint64_t codes_ = 0;            // every nibble of the data, as P- codes
    std::uint64_t bigCodes_ = 0;         // ... with magnitude bit 2 set
    std::uint64_t okiLoudCodes_ = 0;     // ... decoded with the step index near its top
    int okiStepIndex_ = 0;               // the P- decoder's step index, followed without decoding
    std::uint64_t imaCodes_ = 0;         // nibbles of V- code bytes only
    std::uint64_t imaBigCodes_ = 0;      // ... with magnitude bit 2 set
};

// The check of a whole byte range.
ContentCheck CheckContent(RecordingFormat named, std::span<const std::uint8_t> bytes);

// Reads up to `maxBytes` from the start of the file at `path` and checks them as `named`. A file
// shorter than `maxBytes` is checked whole. False with *error when it cannot be read. The verdict
// goes to the conversion's log.
inline constexpr std::uint64_t kContentCheckBytes = 256 * 1024;
bool CheckRecordingFile(const std::string& path, RecordingFormat named, ContentCheck* check, FileError* error,
                        std::uint64_t maxBytes = kContentCheckBytes);
// The same, as the encoding the path's name chooses.
inline bool CheckRecordingFile(const std::string& path, ContentCheck* check, FileError* error,
                               std::uint64_t maxBytes = kContentCheckBytes) {
    return CheckRecordingFile(path, FormatForPath(path), check, error, maxBytes);
}

// "content looks like GSM, name says P-"; empty when the check found nothing to say.
std::string DescribeContentCheck(const ContentCheck& check);

// How a person knows each encoding: "P-", "V-", "GSM".
const char* EncodingLabel(RecordingFormat format);

}  // namespace recplay

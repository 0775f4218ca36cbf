// Whether a recording's bytes look like the encoding its name chooses. The name is all a headerless
// recording has, so a renamed file, a file from another recorder or a program's data file named
// ".DAT" decodes to loud noise without a word unless somebody looks at the bytes themselves.
//
// Two kinds of sign, each cheap and in constant memory:
// - What an encoder writes and noise does not. GSM: every record's frame starts with the signature
//   nibble 0xD (random bytes: 1 in 16), and every subframe's long-term lag Nc is one the encoder
//   searches, 40..120 (random bytes: 81 in 128). IMA blocks: every header's step index is 0..88
//   (random bytes: 89 in 65536).
// - What the P- and V- codes decode to: the bytes are decoded as the recorder's player decodes them,
//   and loud stretches are asked whether they are a sound at all or noise (SoundShape,
//   sound_shape.h). The level of the sound plays no part, so a full-scale tone is as good as a quiet
//   one: the code statistics counted before (how often the step sits near its top) called loud
//   tones and DTMF noise and let noise crafted to keep those counts low pass.
// What it costs, for the first kContentCheckBytes: under a GSM name, no decoding while the records
// hold (about 0.4 ms); under a V- name, one block in four with a valid header decoded (about 1 ms);
// under a P- name the whole decoding the conversion does too (about 2-3 ms). The P- decoding starts
// under another name only once that encoding's records or headers fail. Nothing depends on the
// sizes of the pieces fed. tests/analysis/content_check_test.cpp holds the check to a labelled table
// of recordings and noise.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "decode/gsm/gsm_decoder.h"
#include "decode/ima_adpcm.h"
#include "decode/oki_adpcm.h"
#include "decode/recording.h"
#include "analysis/sound_shape.h"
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
    static constexpr std::size_t kOkiGroupBytes = 1024;

    explicit ContentChecker(RecordingFormat named);
    void Feed(std::span<const std::uint8_t> bytes);
    ContentCheck Result() const;

private:
    void EndGsmRecord();
    void EndImaBlock();
    void FeedOki(std::uint8_t byte, std::uint64_t offset);
    // From here on the answer may need the P- decoding; `before` are the bytes of the record or
    // block that failed, before the current one.
    void NeedOki(std::span<const std::uint8_t> before);

    RecordingFormat named_;
    std::uint64_t offset_ = 0;  // bytes fed so far

    std::array<std::uint8_t, kGsmRecordBytes> record_{};  // the GSM record being filled
    std::uint64_t gsmRecords_ = 0;                        // whole records seen
    std::uint64_t gsmSigned_ = 0;                         // ... whose frame starts with 0xD
    std::uint64_t gsmLags_ = 0;                           // subframes of signed records
    std::uint64_t gsmLagsValid_ = 0;                      // ... whose Nc is 40..120

    std::array<std::uint8_t, kImaBlockBytes> block_{};  // the V- block being filled
    std::uint64_t imaBlocks_ = 0;                       // block headers seen whole
    std::uint64_t imaHeadersValid_ = 0;                 // ... whose step index is 0..88
    std::uint64_t imaCodedHeaders_ = 0;                 // ... of them with an index above 0
    SoundShape imaShape_;                               // blocks with a valid header, decoded as V-

    // The bytes as P- codes, decoded only once the answer may need them: under a P- name from the
    // start, under another once a record or header of that name's encoding failed.
    bool okiNeeded_ = false;
    std::uint64_t okiGroupStart_ = 0;  // where the P- decoding started
    TOkiAdpcmState oki_{};
    std::array<std::uint8_t, kOkiGroupBytes> okiGroup_{};  // decoded a group at a time, its last 256 samples measured
    SoundShape okiShape_;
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

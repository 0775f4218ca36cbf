#include "analysis/content_check.h"

#include <algorithm>
#include <array>

#include "decode/ima_adpcm.h"
#include "decode/oki_adpcm.h"
#include "platform/log.h"

namespace recplay {
namespace {

constexpr std::uint64_t kGsmRecordBytes = LayoutOf(RecordingFormat::Gsm).pieceBytes;
// Codes needed before their statistics say anything: a quarter of a second of P- audio. Below it a
// loud syllable alone could look like noise.
constexpr std::uint64_t kMinCodesToJudge = 2000;
constexpr int kOkiTopIndex = static_cast<int>(OkiStepTable.size()) - 1;
// Steps from here on (724 of at most 1552 in the 12-bit scale) make every code a near full-scale jump.
constexpr int kOkiLoudIndex = 40;

bool GsmLike(std::uint64_t records, std::uint64_t withSignature) {
    // Real recordings carry the signature in every record; a few damaged ones may not.
    return records > 0 && withSignature * 2 >= records;
}

// More V- codes with magnitude bit 2 than an adapting coder can keep up (see the header): the step
// index is pinned at its top, which only noise or data that is not ADPCM does for long.
bool ImaNoiseLike(std::uint64_t codes, std::uint64_t bigCodes) {
    return codes >= kMinCodesToJudge && bigCodes * 10 > codes * 3;
}

// P- codes that keep the decoder's step near its top for a quarter of the time: full-scale noise.
// Real calls spend a few percent there; noise and program data a half or more.
bool OkiNoiseLike(std::uint64_t codes, std::uint64_t loudCodes) {
    return codes >= kMinCodesToJudge && loudCodes * 4 > codes;
}

// Something was coded: all-zero (or all-silent) data carries no sign of any one encoding.
bool CodesCarrySignal(std::uint64_t bigCodes) {
    return bigCodes > 0;
}

}  // namespace

void ContentChecker::Feed(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
        if (offset_ % kGsmRecordBytes == 0) {
            lastRecordSigned_ = (byte >> 4) == 0xD;
            if (lastRecordSigned_)
                ++gsmSigned_;
        }
        const std::uint64_t inBlock = offset_ % kImaBlockBytes;
        if (inBlock == 2) {
            imaIndexLow_ = byte;
        } else if (inBlock == 3) {
            ++imaBlocks_;
            // The step index is the whole signed 16-bit field; only 0..88 is something a coder writes.
            if (byte == 0 && imaIndexLow_ <= 88) {
                ++imaHeadersValid_;
                if (imaIndexLow_ > 0)
                    ++imaCodedHeaders_;
            }
        }
        const unsigned big = ((byte >> 6) & 1U) + ((byte >> 2) & 1U);
        for (const unsigned code : {static_cast<unsigned>(byte >> 4U), static_cast<unsigned>(byte & 0x0FU)}) {
            okiStepIndex_ = std::clamp(okiStepIndex_ + OkiIndexAdjust[code & 7U], 0, kOkiTopIndex);
            if (okiStepIndex_ >= kOkiLoudIndex)
                ++okiLoudCodes_;
        }
        codes_ += 2;
        bigCodes_ += big;
        if (inBlock >= 4) {
            imaCodes_ += 2;
            imaBigCodes_ += big;
        }
        ++offset_;
    }
}

ContentCheck ContentChecker::Result() const {
    ContentCheck check;
    check.named = named_;
    check.bytesChecked = offset_;
    check.noAudio = offset_ < LayoutOf(named_).pieceBytes;
    // Only whole records and blocks count: a piece cut short at the end is not decoded either.
    const std::uint64_t wholeRecords = offset_ / kGsmRecordBytes;
    const bool partialRecord = offset_ % kGsmRecordBytes != 0;
    const std::uint64_t signedRecords = gsmSigned_ - (partialRecord && lastRecordSigned_ ? 1 : 0);
    const bool gsm = GsmLike(wholeRecords, signedRecords);
    const bool ima =
        imaBlocks_ > 0 && imaHeadersValid_ * 10 >= imaBlocks_ * 9 && !ImaNoiseLike(imaCodes_, imaBigCodes_);
    // Block headers throughout, with step indices a coder chose rather than zero fill: V- data, even
    // though its codes alone would pass for P- codes.
    const bool imaHeaders = ima && imaBlocks_ >= 4 && imaCodedHeaders_ * 4 >= imaBlocks_;
    const bool oki = !OkiNoiseLike(codes_, okiLoudCodes_) && !imaHeaders;

    auto looks = [&](RecordingFormat format) {
        switch (format) {
            case RecordingFormat::Gsm: return gsm;
            case RecordingFormat::Ima: return ima;
            case RecordingFormat::Oki: return oki;
        }
        return false;
    };
    if (check.noAudio || looks(named_))
        return check;
    check.plausible = false;
    // The strongest sign first: a signature in every record, then headers, then the codes alone.
    if (gsm && named_ != RecordingFormat::Gsm)
        check.looksLike = RecordingFormat::Gsm;
    else if (ima && named_ != RecordingFormat::Ima && CodesCarrySignal(imaBigCodes_) && imaBlocks_ >= 2)
        check.looksLike = RecordingFormat::Ima;
    else if (oki && named_ != RecordingFormat::Oki && CodesCarrySignal(bigCodes_) && codes_ >= kMinCodesToJudge)
        check.looksLike = RecordingFormat::Oki;
    return check;
}

ContentCheck CheckContent(RecordingFormat named, std::span<const std::uint8_t> bytes) {
    ContentChecker checker(named);
    checker.Feed(bytes);
    return checker.Result();
}

bool CheckRecordingFile(const std::string& path, RecordingFormat named, ContentCheck* check, FileError* error,
                        std::uint64_t maxBytes) {
    InputFile in;
    if (!in.Open(path, error))
        return false;
    ContentChecker checker(named);
    std::array<std::uint8_t, 16384> buffer;
    std::uint64_t left = maxBytes;
    while (left > 0) {
        const std::size_t want = left < buffer.size() ? static_cast<std::size_t>(left) : buffer.size();
        const std::ptrdiff_t got = in.Read(std::span(buffer.data(), want));
        if (got < 0) {
            if (error)
                *error = in.LastError();
            return false;
        }
        if (got == 0)
            break;
        checker.Feed(std::span(buffer.data(), static_cast<std::size_t>(got)));
        left -= static_cast<std::uint64_t>(got);
    }
    *check = checker.Result();
    Log(kLogConversion, check->plausible ? LogLevel::Debug : LogLevel::Info, [&] {
        const std::string verdict = DescribeContentCheck(*check);
        return "content check: " + path + ": " +
               (verdict.empty() ? std::string("looks like ") + EncodingLabel(named) : verdict) + " (" +
               std::to_string(check->bytesChecked) + " bytes looked at)";
    });
    return true;
}

const char* EncodingLabel(RecordingFormat format) {
    switch (format) {
        case RecordingFormat::Oki: return "P-";
        case RecordingFormat::Ima: return "V-";
        case RecordingFormat::Gsm: break;
    }
    return "GSM";
}

std::string DescribeContentCheck(const ContentCheck& check) {
    if (check.noAudio)
        return "no audio";
    if (check.plausible)
        return {};
    if (check.looksLike)
        return std::string("content looks like ") + EncodingLabel(*check.looksLike) + ", name says " +
               EncodingLabel(check.named);
    return std::string("content does not look like ") + EncodingLabel(check.named) + " audio";
}

}  // namespace recplay

#include "analysis/content_check.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "platform/log.h"

namespace recplay {
namespace {

// What is measured: one V- block in four (its first 256 samples), and of every 2048 P- samples the
// last 256: about four stretches a second each. The P- codes are decoded throughout, since a P-
// decoder started afresh on a steady sound can stay off its level for good.
constexpr std::uint64_t kImaBlocksPerMeasure = 4;
constexpr std::size_t kOkiGroupBytes = ContentChecker::kOkiGroupBytes;
// A second of loud sound before the decoded sound is judged at all; less could be one odd click.
constexpr std::uint64_t kLoudStretchesToJudge = 4;

// GSM: the long-term lag each subframe codes in 7 bits, which the encoder searches over 40..120.
constexpr std::size_t kNcFirstBit = 4 + 36;  // after the signature and the eight LARc
constexpr std::size_t kSubframeBits = 56;
constexpr int kNcLowest = 40, kNcHighest = 120;
// Lags of eight records (0.16 s) before they count: a file of a few records says too little.
constexpr std::uint64_t kGsmLagsToJudge = 32;

int BitsAt(std::span<const std::uint8_t> frame, std::size_t bit, unsigned width) {
    // Most significant bit first; the field spans at most two bytes.
    const std::size_t byte = bit / 8;
    const unsigned word = static_cast<unsigned>(frame[byte]) << 8 | (byte + 1 < frame.size() ? frame[byte + 1] : 0U);
    return static_cast<int>((word >> (16 - bit % 8 - width)) & ((1U << width) - 1U));
}

bool NoiseLike(const SoundShape& shape) {
    return shape.LoudStretches() >= kLoudStretchesToJudge && shape.NoiseLike();
}

// Loud sound that foretells itself: what a recording of something holds.
bool SoundLike(const SoundShape& shape) {
    return shape.LoudStretches() >= kLoudStretchesToJudge && !shape.NoiseLike();
}

}  // namespace

ContentChecker::ContentChecker(RecordingFormat named) : named_(named), okiNeeded_(named == RecordingFormat::Oki) {
    OkiInitState(oki_);
}

void ContentChecker::Feed(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
        const std::size_t inRecord = offset_ % kGsmRecordBytes;
        record_[inRecord] = byte;
        if (inRecord + 1 == kGsmRecordBytes)
            EndGsmRecord();
        const std::size_t inBlock = offset_ % kImaBlockBytes;
        block_[inBlock] = byte;
        if (inBlock + 1 == kImaBlockBytes)
            EndImaBlock();
        if (okiNeeded_)
            FeedOki(byte, offset_ - okiGroupStart_);
        ++offset_;
    }
}

void ContentChecker::FeedOki(std::uint8_t byte, std::uint64_t offset) {
    const std::uint64_t inGroup = offset % kOkiGroupBytes;
    okiGroup_[inGroup] = byte;
    if (inGroup + 1 < kOkiGroupBytes)
        return;
    std::array<std::int16_t, 2 * kOkiGroupBytes> samples;
    OkiDecodeBlock(okiGroup_, samples, oki_);
    const std::span<const std::int16_t> last = std::span(samples).last(SoundShape::kStretch);
    okiShape_.Measure(last, *(last.data() - 1));
}

void ContentChecker::NeedOki(std::span<const std::uint8_t> before) {
    if (okiNeeded_)
        return;
    okiNeeded_ = true;
    // Failed in the first record or block: the bytes before are all still here, and the P- decoding
    // starts where a player's would. Later, it starts afresh where it is.
    if (before.size() == offset_)
        for (std::size_t i = 0; i < before.size(); ++i)
            FeedOki(before[i], i);
    else
        okiGroupStart_ = offset_;
}

void ContentChecker::EndGsmRecord() {
    ++gsmRecords_;
    // Under a GSM name a record that fails may make the answer another encoding's.
    if (!GsmHasSignature(record_[0])) {
        if (named_ == RecordingFormat::Gsm)
            NeedOki(std::span(record_).first(kGsmRecordBytes - 1));
        return;
    }
    ++gsmSigned_;
    const std::span<const std::uint8_t> frame(record_.data(), kGsmFrameBytes);
    for (std::size_t subframe = 0; subframe < 4; ++subframe) {
        const int nc = BitsAt(frame, kNcFirstBit + subframe * kSubframeBits, 7);
        ++gsmLags_;
        if (nc >= kNcLowest && nc <= kNcHighest)
            ++gsmLagsValid_;
        else if (named_ == RecordingFormat::Gsm)
            NeedOki(std::span(record_).first(kGsmRecordBytes - 1));
    }
}

void ContentChecker::EndImaBlock() {
    ++imaBlocks_;
    // The step index is the whole signed 16-bit field; only 0..88 is something a coder writes.
    if (block_[3] != 0 || block_[2] > 88) {
        if (named_ == RecordingFormat::Ima)
            NeedOki(std::span(block_).first(kImaBlockBytes - 1));
        return;
    }
    ++imaHeadersValid_;
    if (block_[2] > 0)
        ++imaCodedHeaders_;
    if (imaBlocks_ % kImaBlocksPerMeasure != 1)
        return;
    std::array<std::int16_t, kImaSamplesPerBlock> samples;
    ImaDecodeWholeBlock(block_, samples);
    imaShape_.Measure(std::span(samples).subspan(1, SoundShape::kStretch), samples[0]);
}

ContentCheck ContentChecker::Result() const {
    ContentCheck check;
    check.named = named_;
    check.bytesChecked = offset_;
    check.noAudio = offset_ < LayoutOf(named_).pieceBytes;
    // Only whole records and blocks count: a piece cut short at the end is not decoded either.
    // Real recordings carry the signature in every record (a few damaged ones may not), and a lag
    // the encoder searched in every subframe.
    const bool gsm = gsmRecords_ > 0 && gsmSigned_ * 2 >= gsmRecords_ &&
                     (gsmLags_ < kGsmLagsToJudge || gsmLagsValid_ * 10 >= gsmLags_ * 9);
    const bool ima = imaBlocks_ > 0 && imaHeadersValid_ * 10 >= imaBlocks_ * 9 && !NoiseLike(imaShape_);
    // Block headers throughout, with step indices a coder chose rather than zero fill: V- data, even
    // though its codes alone would decode as P- codes to something that sounds.
    const bool imaHeaders = ima && imaBlocks_ >= 4 && imaCodedHeaders_ * 4 >= imaBlocks_;
    const bool oki = !NoiseLike(okiShape_) && !imaHeaders && !gsm;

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
    // The strongest sign first: a signature and lags in every record, then headers, then the sound
    // the codes alone decode to. Another encoding is named only when its sound is there to play.
    if (gsm && named_ != RecordingFormat::Gsm)
        check.looksLike = RecordingFormat::Gsm;
    else if (ima && named_ != RecordingFormat::Ima && imaBlocks_ >= 2 && SoundLike(imaShape_))
        check.looksLike = RecordingFormat::Ima;
    else if (oki && named_ != RecordingFormat::Oki && SoundLike(okiShape_))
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

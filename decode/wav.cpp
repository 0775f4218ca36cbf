#include "decode/wav.h"

#include <cstring>
#include <memory>

namespace recplay {

namespace {

void PutLe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    p[2] = static_cast<std::uint8_t>((v >> 16) & 0xFF);
    p[3] = static_cast<std::uint8_t>((v >> 24) & 0xFF);
}

void PutLe16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

std::string WavTooLongReason(std::uint64_t dataBytes) {
    return "too long for a WAV file: " + std::to_string(dataBytes) + " bytes of samples (at most " +
           std::to_string(kMaxWavDataBytes) + ")";
}

std::array<std::uint8_t, kWavHeaderBytes> MakeWavHeader(std::uint32_t dataBytes) {
    constexpr std::uint16_t kChannels = 1;
    constexpr std::uint16_t kBitsPerSample = 16;
    constexpr std::uint16_t kBlockAlign = kChannels * kBitsPerSample / 8;
    std::array<std::uint8_t, kWavHeaderBytes> h{};
    std::memcpy(&h[0], "RIFF", 4);
    // Computed in 64 bits: a caller that skipped the limit check gets a saturated field, not a wrap.
    const std::uint64_t riffSize = std::uint64_t{dataBytes} + 36;
    PutLe32(&h[4], riffSize > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(riffSize));
    std::memcpy(&h[8], "WAVE", 4);
    std::memcpy(&h[12], "fmt ", 4);
    PutLe32(&h[16], 16);
    PutLe16(&h[20], 1);  // PCM
    PutLe16(&h[22], kChannels);
    PutLe32(&h[24], kSampleRate);
    PutLe32(&h[28], kSampleRate * kBlockAlign);
    PutLe16(&h[32], kBlockAlign);
    PutLe16(&h[34], kBitsPerSample);
    std::memcpy(&h[36], "data", 4);
    PutLe32(&h[40], dataBytes);
    return h;
}

bool WavFileSink::Begin(std::uint64_t expectedDataBytes, FileError* error) {
    if (expectedDataBytes > kMaxWavDataBytes)
        return Fail(error, out_.Path(), WavTooLongReason(expectedDataBytes));
    expected_ = expectedDataBytes;
    dataBytes_ = 0;
    const auto header = MakeWavHeader(static_cast<std::uint32_t>(expectedDataBytes));
    if (!out_.Write(header)) {
        if (error != nullptr)
            *error = out_.LastError();
        return false;
    }
    return true;
}

bool WavFileSink::WriteSamples(std::span<const std::int16_t> samples) {
    if (!WriteLittleEndian(out_, samples))
        return false;
    dataBytes_ += samples.size_bytes();
    return true;
}

bool WavFileSink::WriteBytes(std::span<const std::uint8_t> bytes) {
    if (!out_.Write(bytes))
        return false;
    dataBytes_ += bytes.size();
    return true;
}

bool WavFileSink::Finish(FileError* error) {
    if (dataBytes_ == expected_)
        return true;
    if (dataBytes_ > kMaxWavDataBytes)
        return Fail(error, out_.Path(), WavTooLongReason(dataBytes_));
    if (!out_.IsSeekable())
        return Fail(error, out_.Path(),
                    "the recording changed size while it was converted, and the output cannot be rewound to "
                    "correct the WAV header");
    const auto header = MakeWavHeader(static_cast<std::uint32_t>(dataBytes_));
    if (!out_.WriteAt(0, header)) {
        if (error != nullptr)
            *error = out_.LastError();
        return false;
    }
    expected_ = dataBytes_;
    return true;
}

}  // namespace recplay

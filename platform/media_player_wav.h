// The media player's view of a WAV file: where the samples lie, read from the header alone so that
// opening an hour-long recording costs no more than opening a second of it.
#pragma once

#include <QString>
#include <cstdint>
#include <span>

namespace recplay {

// 16-bit mono PCM at 8000 samples per second is the only format the player plays.
inline constexpr int kPlayerSampleRate = 8000;
inline constexpr int kPlayerBytesPerSample = 2;

struct WavLayout {
    std::int64_t dataOffset = 0;   // file offset of the first sample's first byte
    std::int64_t sampleCount = 0;  // samples actually present, never beyond the end of the file
};

// Reads the RIFF chunk list from `head` (the file's first bytes, as many as were read) up to the
// "data" chunk. `fileSize` caps the data: a header that promises more than the file holds (a
// recording cut short, or a size field left at its maximum by a streaming writer) plays what is
// there. Returns an empty string on success, else the reason the file cannot be played.
QString ParseWavHeader(std::span<const std::uint8_t> head, std::int64_t fileSize, WavLayout* layout);

// How many bytes of a file ParseWavHeader may need; chunks before "data" beyond it are refused.
inline constexpr std::size_t kWavHeadBytes = 64 * 1024;

}  // namespace recplay

// The kinds of file recconv writes: WAV (the samples as they are), FLAC (the same samples, about
// half the size), and two lossy formats sized for 8 kHz telephone speech.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace recplay {

enum class OutputFormat { Wav, Flac, Opus, Mp3 };

struct OutputFormatInfo {
    const char* name;       // as given to --to, and as written to the report
    const char* title;      // in messages: "its FLAC file ..."
    const char* extension;  // with its dot
    int bitsPerSecond;      // the encoder's target for a lossy format; 0 for a lossless one
};

OutputFormatInfo InfoOf(OutputFormat format);

// libopus's complexity (0..10) unless --opus-complexity asks for another. Measured at 12 kbit/s on
// the bundled calls and 33 spoken sentences (scripts/bench-opus.sh, table in docs/scaling.md): 6 is
// the cheapest whose segmental SNR and log-spectral distance stay within 0.2 dB of 10's, for 1.3
// times less encoding time; 5 saves 1.7 times but loses 0.4 dB of segmental SNR on speech.
inline constexpr int kDefaultOpusComplexity = 6;
inline constexpr int kMaxOpusComplexity = 10;

// How the lossy encoders are set.
struct EncoderSettings {
    int opusComplexity = kDefaultOpusComplexity;
};
std::optional<OutputFormat> ParseOutputFormat(std::string_view name);

// The kind a file name's extension stands for (.wav .flac .opus .ogg .mp3, any case); none for any
// other extension.
std::optional<OutputFormat> OutputFormatForFileName(std::string_view fileName);

// The file name with its extension (the text from its last '.') replaced by the format's own.
std::string OutputNameFor(std::string_view fileName, OutputFormat format);

}  // namespace recplay

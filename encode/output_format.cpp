#include "encode/output_format.h"

namespace recplay {

OutputFormatInfo InfoOf(OutputFormat format) {
    switch (format) {
        case OutputFormat::Wav: return {"wav", "WAV", ".wav", 0};
        case OutputFormat::Flac: return {"flac", "FLAC", ".flac", 0};
        // Narrowband Opus is built for speech at 8 to 12 kbit/s; 12 keeps consonants clear
        // through the GSM and ADPCM artefacts already in the recordings.
        case OutputFormat::Opus: return {"opus", "Opus", ".opus", 12000};
        // MP3 at 8 kHz is MPEG-2.5 Layer III, far less efficient than Opus: below 24 kbit/s
        // speech turns metallic. Written at a constant rate, so the files measure what is said.
        case OutputFormat::Mp3: return {"mp3", "MP3", ".mp3", 24000};
    }
    return {"wav", "WAV", ".wav", 0};
}

std::optional<OutputFormat> ParseOutputFormat(std::string_view name) {
    for (const OutputFormat format : {OutputFormat::Wav, OutputFormat::Flac, OutputFormat::Opus, OutputFormat::Mp3})
        if (name == InfoOf(format).name)
            return format;
    return std::nullopt;
}

std::optional<OutputFormat> OutputFormatForFileName(std::string_view fileName) {
    const auto slash = fileName.rfind('/');
    if (slash != std::string_view::npos)
        fileName.remove_prefix(slash + 1);
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    std::string extension(fileName.substr(dot + 1));
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    if (extension == "ogg")
        return OutputFormat::Opus;
    return ParseOutputFormat(extension);
}

std::string OutputNameFor(std::string_view fileName, OutputFormat format) {
    const auto dot = fileName.rfind('.');
    return std::string(fileName.substr(0, dot)) + InfoOf(format).extension;
}

}  // namespace recplay

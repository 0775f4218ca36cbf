/*
 * Implements the four converters on one shared frame, RunConverter, which opens the source,
 * refuses a target that is that same file, creates the target, runs the converter's own loop and
 * closes both files. The three decoders differ only in the RecordingFormat they pass to
 * DecodeRecording, which writes into a raw PCM sink. PcmToWav copies the source's bytes in 64 KiB
 * blocks through a WAV sink, calling Begin with the measured size first and Finish last.
 */
#include "tests/support/converters.h"

#include <memory>

#include "decode/recording.h"
#include "decode/wav.h"

namespace recplay {

namespace {

// The frame every converter shares: open the source (which must exist), create the target, run
// the converter's loop, close both; any failure on the way is the converter's answer.
template <typename Loop>
bool RunConverter(const std::string& source, const std::string& target, FileError* error, Loop&& loop) {
    InputFile in;
    if (!in.Open(source, error))
        return false;
    // Checked before Create, so the target is never opened for replacing while it is the file
    // being read.
    if (in.IsSameFileAs(target))
        return Fail(error, target, "is the file being read; refusing to overwrite it");
    OutputFile out;
    if (!out.Create(target, CreateMode::ReplaceNoFollow, error))
        return false;
    bool ok = loop(in, out);
    in.Close();
    // A failed close turns success into failure and reports the output's error; if the loop had
    // already failed, its own error is kept.
    if (!out.Close() && ok) {
        ok = false;
        if (error != nullptr)
            *error = out.LastError();
    }
    return ok;
}

bool DecodeToRawPcm(const std::string& source, const std::string& target, RecordingFormat format, FileError* error) {
    return RunConverter(source, target, error, [&](InputFile& in, OutputFile& out) {
        RawPcmFileSink sink(out);
        return DecodeRecording(in, format, sink, nullptr, error);
    });
}

}  // namespace

bool DecodeOkiAdpcmFile(const std::string& source, const std::string& target, FileError* error) {
    return DecodeToRawPcm(source, target, RecordingFormat::Oki, error);
}

bool DecodeImaAdpcmFile(const std::string& source, const std::string& target, FileError* error) {
    return DecodeToRawPcm(source, target, RecordingFormat::Ima, error);
}

bool DecodeGsmFile(const std::string& source, const std::string& target, FileError* error) {
    return DecodeToRawPcm(source, target, RecordingFormat::Gsm, error);
}

bool PcmToWav(const std::string& source, const std::string& target, FileError* error) {
    return RunConverter(source, target, error, [&](InputFile& in, OutputFile& out) {
        WavFileSink wav(out);
        // When the size cannot be measured, 0 is passed; Finish writes the header from the data
        // actually written.
        if (!wav.Begin(in.Size().value_or(0), error))
            return false;
        constexpr std::size_t kCopyBytes = 64 * 1024;
        auto buffer = std::make_unique<std::uint8_t[]>(kCopyBytes);
        for (;;) {
            const std::ptrdiff_t got = in.Read({buffer.get(), kCopyBytes});
            if (got < 0)
                return Fail(error, in.Path(), "read failed: " + in.LastError().reason);
            // A read of 0 bytes writes nothing; a failed write reports the output file's error.
            if (got > 0 && !wav.WriteBytes({buffer.get(), static_cast<std::size_t>(got)})) {
                if (error != nullptr)
                    *error = out.LastError();
                return false;
            }
            // A read shorter than the block, 0 included, is taken as the end of the source.
            if (static_cast<std::size_t>(got) < kCopyBytes)
                break;
        }
        // The source may have changed length since it was measured; the header must describe
        // the data actually behind it.
        return wav.Finish(error);
    });
}

}  // namespace recplay

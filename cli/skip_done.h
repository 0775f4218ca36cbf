// --skip-done: resuming from the reports of earlier runs. A recording is left alone when the last
// report line for it says that it was converted (or skipped as done) with the same options, to the
// same output, from the same bytes (its SHA-256): the recording is read for its digest, but no
// output is listed, opened or even looked up, which on an object store or a slow shared file
// system is what resuming costs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "decode/recording.h"
#include "encode/output_format.h"
#include "platform/file_io.h"

namespace recplay {

// What decides an output's bytes and its report line, as one canonical text that report lines
// carry ("options"): the output kind, the decoder, the encoder's settings where they matter, and
// --strict, --analyse and --denoise. recconv's version is not part of it.
std::string OptionsFingerprint(OutputFormat to, RecordingFormat decoder, const EncoderSettings& encoder, bool strict,
                               bool analyse, bool denoise);

// The last line of an input in the reports, when it tells a finished conversion.
struct DoneRecord {
    std::string output;  // the output file, or the tar file
    std::string member;  // inside a tar file: the member's name; else empty
    std::string options;
    std::string inputSha256;
    std::string outputSha256;
    std::uint64_t samples = 0;
};

class DoneIndex {
public:
    // Reads one report (JSON Lines, as --report writes them); a later line for an input replaces
    // an earlier one (across reports: the later "time"). A line that is not JSON (a report cut by
    // a full disk) is passed over and counted. False with *error when the file cannot be read.
    bool Read(const std::string& path, FileError* error);

    // The input's record when its last line tells a finished conversion: "converted", or
    // "skipped" with both digests (a resumed run's line); null otherwise.
    const DoneRecord* Find(std::string_view input) const;

    std::size_t LinesPassedOver() const { return passedOver_; }
    std::size_t Size() const { return last_.size(); }

private:
    struct Last {
        std::string time;
        bool done = false;
        DoneRecord record;
    };
    std::unordered_map<std::string, Last> last_;
    std::size_t passedOver_ = 0;
};

}  // namespace recplay

// recconv's pure pieces, without the binary: names, durations, JSON text, --info reports, and the
// decisions taken before and after writing an output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/batch.h"
#include "cli/conversion.h"
#include "cli/json_text.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "decode/duration_text.h"

namespace recplay {
namespace {

// OutputNameFor cuts only at the last dot, so "a.b.dat" keeps "a.b". A name with no dot gets the
// extension appended. A leading or trailing dot is still the cut point, so ".DAT" becomes ".wav"
// and "x." becomes "x.wav". Non-ASCII bytes before the dot pass through unchanged.
TEST(OutputNameFor, ReplacesTheExtensionFromTheLastDot) {
    const struct {
        const char* name;
        OutputFormat format;
        const char* output;
    } cases[] = {
        {"P-0001.DAT", OutputFormat::Wav, "P-0001.wav"},
        {"a.b.dat", OutputFormat::Wav, "a.b.wav"},
        {"noext", OutputFormat::Wav, "noext.wav"},
        {".DAT", OutputFormat::Wav, ".wav"},
        {"x.", OutputFormat::Wav, "x.wav"},
        {"录音.DAT", OutputFormat::Wav, "录音.wav"},
        {"G-1.DAT", OutputFormat::Flac, "G-1.flac"},
        {"G-1.DAT", OutputFormat::Opus, "G-1.opus"},
        {"a.b.dat", OutputFormat::Mp3, "a.b.mp3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OutputNameFor(c.name, c.format), c.output) << c.name;
}

// The extension matches in any letter case, and both .opus and .ogg give Opus. Only the last path
// component counts, so "dir.flac/call" has no format. A bare ".flac" counts as a name without an
// extension, and unknown extensions give nullopt.
TEST(OutputFormatForFileName, TheExtensionNamesTheKindInAnyCase) {
    const struct {
        const char* name;
        std::optional<OutputFormat> format;
    } cases[] = {
        {"call.wav", OutputFormat::Wav},
        {"out/call.FLAC", OutputFormat::Flac},
        {"call.opus", OutputFormat::Opus},
        {"call.ogg", OutputFormat::Opus},
        {"call.Mp3", OutputFormat::Mp3},
        {"call.raw", std::nullopt},
        {"call", std::nullopt},
        {".flac", std::nullopt},
        {"dir.flac/call", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OutputFormatForFileName(c.name), c.format) << c.name;
}

// Ten files and 1000 B in all, but five files and 500 B were skipped. The counts and the estimate
// therefore cover only the remaining five files and 500 B.
TEST(ProgressBar, TheEstimateCountsOnlyTheWorkThisRunDoes) {
    const ProgressBar bar(10, 1000);
    // Half the recordings were found done and skipped at once; one of the other five took 10 s.
    const std::string line = bar.RenderAt({1, 100, 5, 500}, 200, 10.0);
    // 100 B took 10 s, so the other 400 B at the same rate take about 40 s. That is the "~0:40
    // left", shown after the elapsed "0:10".
    EXPECT_NE(line.find(" 1/5 files  100 B/500 B  0:10, ~0:40 left, 5 skipped"), std::string::npos) << line;
    // When every file was skipped there is no work left, so the counts read 0/0 and no estimate is
    // printed.
    const std::string none = bar.RenderAt({0, 0, 10, 1000}, 200, 3.0);
    EXPECT_NE(none.find(" 0/0 files"), std::string::npos) << none;
    EXPECT_EQ(none.find("left"), std::string::npos) << none;
}

// Single "." parts and the empty parts from "//" are dropped. A leading "/" is removed, so
// absolute paths land below the output folder. Any ".." that would climb above the start gives an
// empty result. "..a.DAT" is an ordinary name, not a parent reference.
TEST(MirroredPath, KeepsThePathBelowTheOutputFolderAndRefusesToClimbOut) {
    const struct {
        const char* given;
        const char* mirrored;
    } cases[] = {
        {"a.DAT", "a.DAT"},
        {"rec/2019/a.DAT", "rec/2019/a.DAT"},
        {"./rec/a.DAT", "rec/a.DAT"},
        {"/mnt/rec/a.DAT", "mnt/rec/a.DAT"},
        {"rec//./a.DAT", "rec/a.DAT"},
        {"../a.DAT", ""},
        {"rec/../../a.DAT", ""},
        {"rec/..a.DAT", "rec/..a.DAT"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MirroredPath(c.given), c.mirrored) << c.given;
}

// SecondsText assumes 8000 samples per second and prints three decimals. 4 samples (0.5 ms) show
// as 0.001 while 1 sample shows as 0.000. 71680 samples are 8.960 s.
TEST(Durations, SecondsClockAndBytesReadAsPeopleWriteThem) {
    const struct {
        std::uint64_t samples;
        const char* seconds;
    } samples[] = {{0, "0.000"}, {1, "0.000"}, {4, "0.001"}, {8000, "1.000"}, {71680, "8.960"}, {28800000, "3600.000"}};
    for (const auto& c : samples)
        EXPECT_EQ(SecondsText(c.samples), c.seconds) << c.samples;

    // FormatDuration rounds to whole seconds, with 0.5 going up and 3599.4 going down. Negative
    // values clamp to 0:00, and an hours field appears only from 3600 s.
    const struct {
        double seconds;
        const char* text;
    } clocks[] = {{0, "0:00"},  {-3, "0:00"},      {0.4, "0:00"},     {0.5, "0:01"},
                  {65, "1:05"}, {3599.4, "59:59"}, {3723, "1:02:03"}, {36000, "10:00:00"}};
    for (const auto& c : clocks)
        EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;

    // Sizes use decimal units: one decimal for kB and MB, two for GB. 999949 stays "999.9 kB"
    // rather than rounding up into MB.
    const struct {
        std::uint64_t bytes;
        const char* text;
    } sizes[] = {{0, "0 B"},           {999, "999 B"},      {1000, "1.0 kB"},      {12345, "12.3 kB"},
                 {999949, "999.9 kB"}, {1000000, "1.0 MB"}, {12300000, "12.3 MB"}, {2500000000, "2.50 GB"}};
    for (const auto& c : sizes)
        EXPECT_EQ(FormatBytes(c.bytes), c.text) << c.bytes;
}

TEST(JsonText, EveryFileNameBecomesAValidStringAndTheExactBytesStayInHex) {
    const struct {
        std::string bytes;
        const char* json;
        bool replaced;
        const char* hex;
    } cases[] = {
        {"", "\"\"", false, ""},
        {"plain.DAT", "\"plain.DAT\"", false, "706c61696e2e444154"},
        {"q\"b\\", "\"q\\\"b\\\\\"", false, "7122625c"},
        {"t\tn\n\x01\x7f", "\"t\\u0009n\\u000a\\u0001\\u007f\"", false, "74096e0a017f"},
        {"\xe5\xbd\x95", "\"\xe5\xbd\x95\"", false, "e5bd95"},
        {"\xf0\x9f\x8e\xb5", "\"\xf0\x9f\x8e\xb5\"", false, "f09f8eb5"},
        {"a\xff", "\"a\\ufffd\"", true, "61ff"},
        {"\xc3(", "\"\\ufffd(\"", true, "c328"},
        {"\xc0\xaf", "\"\\ufffd\\ufffd\"", true, "c0af"},                            // overlong '/'
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\"", true, "eda080"},               // a surrogate
        {"\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\"", true, "f4908080"},  // above U+10FFFF
        {"\xe5\xbd", "\"\\ufffd\\ufffd\"", true, "e5bd"},                            // cut short
    };
    for (const auto& c : cases) {
        // The flag starts opposite to the expected value, which proves JsonString writes it both
        // when setting and when clearing it.
        bool replaced = !c.replaced;
        EXPECT_EQ(JsonString(c.bytes, &replaced), c.json) << HexBytes(c.bytes);
        EXPECT_EQ(replaced, c.replaced) << HexBytes(c.bytes);
        EXPECT_EQ(HexBytes(c.bytes), c.hex);
    }
}

// Unlike JsonString, OneLine uses C-style \n, \t, \r and \xNN escapes, and leaves UTF-8 and spaces
// untouched.
TEST(OneLine, ControlCharactersBecomeVisibleEscapes) {
    EXPECT_EQ(OneLine("a\nb\tc\rd\x01\x7f\xe5\xbd\x95 e"), "a\\nb\\tc\\rd\\x01\\x7f\xe5\xbd\x95 e");
}

// Builds a successful report. The sample count is pieces times the format's samplesPerPiece, and
// the analysis treats the whole length as one silence.
InspectionReport Inspected(RecordingFormat format, std::uint64_t pieces, std::uint64_t withoutSignature,
                           std::uint64_t trailing) {
    InspectionReport r;
    r.ok = true;
    r.format = format;
    r.stats.pieces = pieces;
    r.stats.samples = pieces * LayoutOf(format).samplesPerPiece;
    r.stats.gsmRecordsWithoutSignature = withoutSignature;
    r.stats.ignoredTrailingBytes = trailing;
    // What the analysis finds in a recording with nothing loud enough to be speech.
    r.analysis.samples = r.analysis.longestSilenceSamples = static_cast<std::int64_t>(r.stats.samples);
    return r;
}

TEST(InspectionReport, TextAndJsonTellTheSameFigures) {
    InspectionReport failed;
    failed.format = RecordingFormat::Ima;
    failed.error = FileError{"x", "No such \"file\""};
    // A failed report has only a format and an error. The noise report carries a content note that
    // shows in the line and in the JSON "content" field, which is otherwise null.
    InspectionReport noise = Inspected(RecordingFormat::Oki, 1, 0, 0);
    noise.content = "content looks like GSM, name says P-";
    // Nothing loud enough to measure: no speech, no loudness.
    const auto silent = [](const char* seconds) {
        // The JSON tail shared by every report without speech: the silence share is 1 and both
        // loudness figures are null.
        return std::string(R"("speechSeconds": 0.000, "silenceShare": 1.000, "longestSilenceSeconds": )") + seconds +
               R"(, "noSpeech": true, "integratedLufs": null, "truePeakDbtp": null})";
    };
    InspectionReport talk = Inspected(RecordingFormat::Oki, 448, 0, 0);
    // The samples are 71680 (8.960 s), then 64000 speech samples (8.0 s) and a longest silence of
    // 4000 samples (0.5 s). The silence share is 7680/71680 = 0.107, shown as "11 %". Loudness is
    // rounded to one decimal in both forms.
    talk.analysis = {71680, 64000, 4000, -20.84, -0.81};
    const struct {
        std::string path;
        InspectionReport report;
        std::string line;
        std::string json;
    } cases[] = {
        {"P-1.DAT", talk,
         "P-1.DAT: oki, 71680 samples, 8.960 s, 8.0 s speech, 11 % silence, longest silence 0.5 s, -20.8 LUFS, -0.8 "
         "dBTP\n",
         R"({"path": "P-1.DAT", "decoder": "oki", "samples": 71680, "seconds": 8.960, "ignoredTrailingBytes": 0, "content": null, )"
         R"("speechSeconds": 8.000, "silenceShare": 0.107, "longestSilenceSeconds": 0.500, "noSpeech": false, "integratedLufs": -20.8, "truePeakDbtp": -0.8})"},
        {"V-1.DAT", Inspected(RecordingFormat::Ima, 1, 0, 7),
         "V-1.DAT: ima, 505 samples, 0.063 s, 7 trailing bytes ignored, no speech\n",
         R"({"path": "V-1.DAT", "decoder": "ima", "samples": 505, "seconds": 0.063, "ignoredTrailingBytes": 7, "content": null, )" +
             silent("0.063")},
        {"g\n.DAT", Inspected(RecordingFormat::Gsm, 3, 1, 5),
         "g\\n.DAT: gsm, 480 samples, 0.060 s, wrong signature in 1 of 3 records, 5 trailing bytes ignored, no "
         "speech\n",
         R"({"path": "g\u000a.DAT", "decoder": "gsm", "samples": 480, "seconds": 0.060, "ignoredTrailingBytes": 5, )"
         R"("records": 3, "recordsWithWrongSignature": 1, "content": null, )" +
             silent("0.060")},
        {"P-2.DAT", noise, "P-2.DAT: oki, 160 samples, 0.020 s, content looks like GSM, name says P-, no speech\n",
         R"({"path": "P-2.DAT", "decoder": "oki", "samples": 160, "seconds": 0.020, "ignoredTrailingBytes": 0, )"
         R"("content": "content looks like GSM, name says P-", )" +
             silent("0.020")},
        {"V-\xff.DAT", failed, "",
         R"({"path": "V-\ufffd.DAT", "pathHex": "562dff2e444154", "decoder": "ima", "error": "No such \"file\""})"},
    };
    // After each report is checked alone, the same reports are joined in order through
    // InspectionOutput, and the whole must equal the concatenation.
    std::vector<BatchJob> jobs;
    std::vector<InspectionReport> reports;
    std::string lines;
    std::string array = "[";
    for (const auto& c : cases) {
        EXPECT_EQ(InspectionLine(c.path, c.report), c.line) << c.path;
        EXPECT_EQ(InspectionJson(c.path, c.report), c.json) << c.path;
        jobs.push_back(BatchJob{c.path, "", 0, c.path});
        reports.push_back(c.report);
        lines += c.line;
        // The first element follows "[" with a newline and two-space indent, later ones follow a
        // comma. The array closes with "\n]\n". Empty input gives "[]\n" as JSON and nothing as
        // text.
        array += std::string(array.size() == 1 ? "\n  " : ",\n  ") + c.json;
    }
    EXPECT_EQ(InspectionOutput(jobs, reports, false), lines);
    EXPECT_EQ(InspectionOutput(jobs, reports, true), array + "\n]\n");
    EXPECT_EQ(InspectionOutput({}, {}, true), "[]\n");
    EXPECT_EQ(InspectionOutput({}, {}, false), "");
}

TEST(DecideTarget, WhatIsAlreadyThereDecidesHowTheOutputIsWritten) {
    using enum TargetAction;
    using enum TargetKind;
    const TargetFacts none{};
    // The facts are: something exists, its kind, whether it is the recording itself, and whether
    // it is a whole earlier output.
    const auto there = [](TargetKind kind, bool isTheRecording = false, bool whole = false) {
        return TargetFacts{true, kind, isTheRecording, whole};
    };
    const std::string replaces = "its WAV file out.wav would replace the recording itself; not converted";
    const std::string notRegular = "cannot write out.wav: exists and is not a regular file";
    const struct {
        const char* what;
        std::string output;
        TargetFacts facts;
        bool skipExisting;
        bool singleFile;
        TargetAction action;
        std::string reason;
    } cases[] = {
        {"nothing there", "out.wav", none, false, false, WriteViaTemporary, ""},
        {"standard output", "-", none, true, true, WriteDirectly, ""},
        {"an old WAV", "out.wav", there(RegularFile), false, false, WriteViaTemporary, ""},
        {"a whole WAV, resuming", "out.wav", there(RegularFile, false, true), true, false, Skip, ""},
        {"a broken WAV, resuming", "out.wav", there(RegularFile), true, false, WriteViaTemporary, ""},
        {"the recording itself", "out.wav", there(RegularFile, true), false, false, Fail, replaces},
        {"the recording itself, resuming", "out.wav", there(RegularFile, true), true, false, Fail, replaces},
        {"a folder", "out.wav", there(Folder), false, false, Fail, "cannot write out.wav: is a directory"},
        {"a folder, resuming", "out.wav", there(Folder), true, false, Fail, "cannot write out.wav: is a directory"},
        {"a device with -o", "out.wav", there(DeviceOrPipe), false, true, WriteDirectly, ""},
        {"a device with -d", "out.wav", there(DeviceOrPipe), false, false, Fail, notRegular},
        {"a dangling link with -o", "out.wav", there(Other), false, true, Fail, notRegular},
    };
    for (const auto& c : cases) {
        ConversionOptions options;
        options.skipExisting = c.skipExisting;
        options.outputIsSingleFile = c.singleFile;
        // Only the job's output path and the facts vary; the source is always in.DAT.
        const TargetDecision d = DecideTarget(BatchJob{"in.DAT", c.output, 0, "in.DAT"}, c.facts, options);
        EXPECT_EQ(d.action, c.action) << c.what;
        EXPECT_EQ(d.reason, c.reason) << c.what;
    }
}

// The output's own error wins and is prefixed with the output name. Otherwise the cause's reason
// is used, prefixed with the output name unless the cause's path is the recording itself; an empty
// path also gets the prefix.
TEST(WriteFailureReason, TheOutputsOwnErrorFirstThenTheCauseNamingTheOutputUnlessItIsTheRecording) {
    const struct {
        std::string outputError;
        FileError cause;
        const char* reason;
    } cases[] = {
        {"No space left on device",
         {"in.DAT", "read failed: I/O error"},
         "cannot write out.wav: No space left on device"},
        {"", {"in.DAT", "read failed: I/O error"}, "read failed: I/O error"},
        {"", {"out.wav", "the recording changed size"}, "cannot write out.wav: the recording changed size"},
        {"",
         {"", "write failed: output refused the data"},
         "cannot write out.wav: write failed: output refused the data"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WriteFailureReason("in.DAT", "out.wav", c.outputError, c.cause), c.reason) << c.cause.reason;
    // "-" is shown to people as standard output; any other name stays as it is.
    EXPECT_EQ(ShownOutput("-"), "standard output");
    EXPECT_EQ(ShownOutput("a.wav"), "a.wav");
}

}  // namespace
}  // namespace recplay

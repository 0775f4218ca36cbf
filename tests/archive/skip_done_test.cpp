// --skip-done's reading of reports: which line of an input counts, and when it tells a finished
// conversion.
#include <gtest/gtest.h>

#include <string>

#include "cli/skip_done.h"
#include "tests/support/test_files.h"

namespace recplay {
namespace {

// Report writes text byte for byte into the fixture's temporary folder under the given name.
class DoneIndexTest : public test::TempFolderTest {
protected:
    void Report(const std::string& name, const std::string& text) {
        test::WriteFile(Path(name), test::Bytes(text.begin(), text.end()));
    }
};

// Both digests are 64 characters, the length of a hex SHA-256, so every full line built by Line
// looks like a finished conversion.
const std::string kIn = std::string(64, 'a');
const std::string kOut = std::string(64, 'b');

// Builds one report line ending in a newline. The output is out/ plus the input, and extra is
// spliced in just before the closing brace.
std::string Line(const std::string& input, const std::string& status, const std::string& time,
                 const std::string& extra = "") {
    return "{\"input\": \"" + input + "\", \"output\": \"out/" + input + "\", \"samples\": 160, \"status\": \"" +
           status + "\", \"time\": \"" + time + "\", \"inputSha256\": \"" + kIn + "\", \"outputSha256\": \"" + kOut +
           "\", \"options\": \"to=wav decoder=gsm\"" + extra + "}\n";
}

TEST_F(DoneIndexTest, TheLastLineOfAnInputDecides) {
    Report("a.jsonl",
           Line("done.DAT", "converted", "1") +       // done
               Line("resumed.DAT", "skipped", "1") +  // a resumed run's line carries both digests
               Line("failed.DAT", "converted", "1") + Line("failed.DAT", "failed", "2") +  // the failure is last
               Line("retried.DAT", "failed", "1") + Line("retried.DAT", "converted", "2") +
               "{\"input\": \"noDigest.DAT\", \"status\": \"converted\", \"time\": \"1\", \"options\": \"x\"}\n" +
               "{\"input\": \"cut.DAT\", \"status\": \"conv" +  // a line cut by a full disk
               "\n" + Line("caf\\ufffd.DAT", "converted", "1", ", \"inputHex\": \"636166e92e444154\""));
    // Another report: a later time wins, an earlier one does not.
    Report("b.jsonl", Line("done.DAT", "failed", "0") + Line("retried.DAT", "failed", "3"));
    // One index gathers several reports. For each input the line with the latest time decides:
    // b.jsonl's failure at time 0 leaves done.DAT done, while its failure at time 3 overrides
    // retried.DAT's conversion at time 2.
    DoneIndex index;
    FileError error;
    ASSERT_TRUE(index.Read(Path("a.jsonl"), &error)) << error.reason;
    ASSERT_TRUE(index.Read(Path("b.jsonl"), &error)) << error.reason;
    // Only the cut line is passed over. The line without digests still parses; it just does not
    // count as finished.
    EXPECT_EQ(index.LinesPassedOver(), 1u);
    struct Case {
        const char* input;
        bool done;
    } cases[] = {{"done.DAT", true},      {"resumed.DAT", true}, {"failed.DAT", false}, {"retried.DAT", false},
                 {"noDigest.DAT", false}, {"cut.DAT", false},    {"never.DAT", false},  {"caf\xe9.DAT", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // Find gives nullptr for an input whose deciding line is not a finished conversion with
        // both digests, and for a name never seen. The escaped name is found under its raw-byte
        // form.
        const DoneRecord* record = index.Find(c.input);
        ASSERT_EQ(record != nullptr, c.done);
        if (record != nullptr) {
            EXPECT_EQ(record->inputSha256, kIn);
            EXPECT_EQ(record->outputSha256, kOut);
            EXPECT_EQ(record->samples, 160u);
            EXPECT_EQ(record->options, "to=wav decoder=gsm");
        }
    }
    // A missing report is an error of kind NotFound, not an empty index.
    EXPECT_FALSE(index.Read(Path("missing.jsonl"), &error));
    EXPECT_EQ(error.kind, FileErrorKind::NotFound);
}

// The fingerprint is the target and decoder, then strict, analyse and denoise when those flags are
// set. An encoder setting appears only for the output kind it acts on. The first value matches
// what Line writes, so those records fit a plain wav-from-gsm run.
TEST(OptionsFingerprint, NamesWhatDecidesTheOutput) {
    EXPECT_EQ(OptionsFingerprint(OutputFormat::Wav, RecordingFormat::Gsm, {}, false, false, false),
              "to=wav decoder=gsm");
    EXPECT_EQ(OptionsFingerprint(OutputFormat::Flac, RecordingFormat::Oki, {}, true, true, true),
              "to=flac decoder=oki strict analyse denoise");
    EncoderSettings settings;
    settings.opusComplexity = 3;
    EXPECT_EQ(OptionsFingerprint(OutputFormat::Opus, RecordingFormat::Ima, settings, false, false, false),
              "to=opus decoder=ima opus-complexity=3");
    // The complexity plays no part in a kind it does not touch.
    EXPECT_EQ(OptionsFingerprint(OutputFormat::Mp3, RecordingFormat::Ima, settings, false, false, false),
              "to=mp3 decoder=ima");
}

}  // namespace
}  // namespace recplay

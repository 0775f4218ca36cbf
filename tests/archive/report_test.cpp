// The JSON Lines report: exact fields, names that are not text, and whole lines when several
// writers append at once.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "cli/report_file.h"
#include "tests/support/test_files.h"

namespace recplay {
namespace {

TEST(ReportLine, Fields) {
    // Positional fields: input, output, format, samples, status, error, warning, time. Seconds are
    // samples over 8000 with three decimals: 12000 gives 1.500. An empty error or warning, and the
    // unset digests and options, are written as null, and the line ends with a newline.
    EXPECT_EQ(
        ReportLine({"in/G-1.DAT", "out/G-1.flac", "flac", 12000, "converted", "", "", "2026-03-01T12:00:05.250Z"}),
        "{\"input\": \"in/G-1.DAT\", \"output\": \"out/G-1.flac\", \"format\": \"flac\", \"samples\": 12000, "
        "\"seconds\": 1.500, \"status\": \"converted\", \"error\": null, \"warning\": null, "
        "\"time\": \"2026-03-01T12:00:05.250Z\", \"inputSha256\": null, \"outputSha256\": null, "
        "\"options\": null}\n");
    EXPECT_EQ(ReportLine({"a\"b\n.DAT", "", "wav", 0, "failed", "cannot write x: No space left on device", "",
                          "2026-03-01T12:00:05.250Z"}),
              "{\"input\": \"a\\\"b\\u000a.DAT\", \"output\": \"\", \"format\": \"wav\", \"samples\": 0, "
              "\"seconds\": 0.000, \"status\": \"failed\", \"error\": \"cannot write x: No space left on device\", "
              "\"warning\": null, \"time\": \"2026-03-01T12:00:05.250Z\", \"inputSha256\": null, "
              "\"outputSha256\": null, \"options\": null}\n");
    EXPECT_NE(ReportLine({"P-x.DAT", "P-x.wav", "wav", 160, "converted", "", "looks like GSM", "t"})
                  .find("\"warning\": \"looks like GSM\""),
              std::string::npos);
    // Milliseconds since the epoch are written as UTC in ISO 8601 with milliseconds.
    EXPECT_EQ(UtcTimeText(std::chrono::system_clock::time_point(std::chrono::milliseconds(1772366405250))),
              "2026-03-01T12:00:05.250Z");
    // The byte 0xE9 is not valid UTF-8: the text field shows U+FFFD in its place, and an added Hex
    // field keeps the raw bytes. Fields left out of the braces (warning, time) take their
    // defaults.
    const std::string latin1 = ReportLine({"caf\xe9.DAT", "caf\xe9.wav", "wav", 1, "skipped", ""});
    EXPECT_NE(latin1.find("\"input\": \"caf\\ufffd.DAT\", \"inputHex\": \"636166e92e444154\""), std::string::npos)
        << latin1;
    EXPECT_NE(latin1.find("\"outputHex\": \"636166e92e776176\""), std::string::npos) << latin1;
    // What --skip-done and a tar shard need: the digests, the options and the member.
    ReportEntry tar{"in/G-1.DAT", "shards/1.tar", "flac", 160, "converted", "", "", "t"};
    const std::string in(64, 'a'), out(64, 'b');
    tar.inputSha256 = in;
    tar.outputSha256 = out;
    tar.options = "to=flac decoder=gsm";
    tar.member = "in/caf\xe9.flac";
    EXPECT_EQ(
        ReportLine(tar),
        "{\"input\": \"in/G-1.DAT\", \"output\": \"shards/1.tar\", \"member\": \"in/caf\\ufffd.flac\", "
        "\"memberHex\": \"696e2f636166e92e666c6163\", \"format\": \"flac\", \"samples\": 160, \"seconds\": 0.020, "
        "\"status\": \"converted\", \"error\": null, \"warning\": null, \"time\": \"t\", \"inputSha256\": \"" +
            in + "\", \"outputSha256\": \"" + out + "\", \"options\": \"to=flac decoder=gsm\"}\n");
}

class ReportFileTest : public test::TempFolderTest {};

// The existing "{}" line must survive, which shows the report is appended to and not truncated.
TEST_F(ReportFileTest, AppendsWholeLinesFromManyThreadsAndKeepsEarlierRuns) {
    test::WriteFile(Path("report.jsonl"), {'{', '}', '\n'});
    ReportFile report;
    FileError error;
    ASSERT_TRUE(report.Open(Path("report.jsonl"), &error)) << error.reason;
    // A 3000-byte name makes every line long, so two lines interleaving would show up as a line of
    // the wrong length.
    const std::string longName(3000, 'n');
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i)
                EXPECT_TRUE(report.Append({longName, std::to_string(t), "wav", 160, "converted", ""}, nullptr));
        });
    for (std::thread& thread : threads)
        thread.join();
    const test::Bytes bytes = test::ReadFile(Path("report.jsonl"));
    const std::string text(bytes.begin(), bytes.end());
    // Every line has the same length: the thread tag is a single digit, and this time text has the
    // same length as the one Append writes.
    const std::string expected =
        ReportLine({longName, "0", "wav", 160, "converted", "", "", "2026-03-01T12:00:05.250Z"});
    std::size_t lines = 0;
    for (std::size_t at = 0; at < text.size(); ++lines) {
        const auto end = text.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(at, end - at + 1);
        // The first line is the earlier run's "{}" and is not measured.
        if (lines > 0) {
            EXPECT_EQ(line.size(), expected.size()) << "torn line " << lines;
        }
        at = end + 1;
    }
    // The one earlier line plus 4 × 200 new ones.
    EXPECT_EQ(lines, 1u + 4 * 200);
}

// A write that lands in part (a disk that fills up in the middle of a line) is cut off again, so
// the next line starts on a line of its own; the failure is told with the system's reason.
ssize_t WriteHalfThenFull(int fd, const void* data, std::size_t count) {
    // The count is static, so it carries across calls. The first write is whole; the second writes
    // half, sets ENOSPC and returns the short count; every later write is whole.
    static int calls = 0;
    switch (calls++) {
        case 0: return ::write(fd, data, count);
        case 1: {
            const ssize_t n = ::write(fd, data, count / 2);
            errno = ENOSPC;
            return n;
        }
        default: return ::write(fd, data, count);
    }
}

TEST_F(ReportFileTest, AShortWriteIsCutOffAndTold) {
    // The report takes this function in place of the system write.
    ReportFile report(WriteHalfThenFull);
    FileError error;
    ASSERT_TRUE(report.Open(Path("report.jsonl"), &error)) << error.reason;
    const ReportEntry entry{"in/G-1.DAT", "out/G-1.wav", "wav", 160, "converted", "", "", "t"};
    EXPECT_TRUE(report.Append(entry, &error));
    // The half-written line fails with ENOSPC as both text and number.
    EXPECT_FALSE(report.Append(entry, &error));
    EXPECT_EQ(error.reason, ErrnoText(ENOSPC));
    EXPECT_EQ(error.errorNumber, ENOSPC);
    // The next append succeeds, and the file then holds exactly two whole lines, so the half line
    // was removed.
    EXPECT_TRUE(report.Append(entry, &error));
    EXPECT_TRUE(report.Sync(&error));
    const test::Bytes bytes = test::ReadFile(Path("report.jsonl"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), ReportLine(entry) + ReportLine(entry));
}

TEST_F(ReportFileTest, UnwritableReportIsRefusedAtOpen) {
    ReportFile report;
    FileError error;
    // A report in a folder that does not exist fails at Open, naming the path and giving a reason.
    EXPECT_FALSE(report.Open(Path("missing/report.jsonl"), &error));
    EXPECT_EQ(error.path, Path("missing/report.jsonl"));
    EXPECT_FALSE(error.reason.empty());
}

}  // namespace
}  // namespace recplay

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "tests/support/converters.h"
#include "conversion/pipeline.h"
#include "decode/recording.h"
#include "platform/paths.h"
#include "tests/support/test_files.h"

namespace recplay {
namespace {

using test::Bytes;

TEST(FormatForPath, OnlyTheFileNamesFirstTwoCharactersCount) {
    const struct {
        const char* path;
        RecordingFormat format;
    } cases[] = {
        {"/calls/P-0001.DAT", RecordingFormat::Oki},
        {"/calls/V-0001.DAT", RecordingFormat::Ima},
        {"/calls/p-0001.DAT", RecordingFormat::Gsm},
        {"/calls/v-0001.DAT", RecordingFormat::Gsm},
        {"/calls/0001.DAT", RecordingFormat::Gsm},
        {"/calls/P.DAT", RecordingFormat::Gsm},
        {"/calls/P", RecordingFormat::Gsm},
        {"/calls/", RecordingFormat::Gsm},
        {"/calls/P-", RecordingFormat::Oki},
        {"/calls/V-", RecordingFormat::Ima},
        {"/P-calls/0001.DAT", RecordingFormat::Gsm},
        {"V-0002.DAT", RecordingFormat::Ima},
        {"/calls/录音-P-1.DAT", RecordingFormat::Gsm},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatForPath(c.path), c.format) << c.path;
}

TEST(IsRecordingName, DatInAnyCaseOfAToZAndNotHidden) {
    const struct {
        const char* name;
        bool recording;
    } cases[] = {
        {"P-0001.DAT", true}, {"0001.dat", true}, {"x.DaT", true},      {"a.b.Dat", true}, {"录音.DAT", true},
        {".DAT", false},      {".x.DAT", false},  {"x.DAT.wav", false}, {"x.DATA", false}, {"x.DA", false},
        {"DAT", false},       {"", false},        {"x.DÃT", false},  {"x.DAT ", false}, {"x.dat/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsRecordingName(c.name), c.recording) << c.name;
    // The filter alone lets hidden names through; the browser then does not list them.
    EXPECT_TRUE(HasRecordingExtension(".DAT"));
    EXPECT_TRUE(HasRecordingExtension(".x.dat"));
    EXPECT_FALSE(HasRecordingExtension("x.DAT.wav"));
}

TEST(Paths, SplitAndJoinAtTheLastSlash) {
    const struct {
        const char* path;
        const char* name;
        const char* folder;
    } splits[] = {
        {"/calls/P-1.DAT", "P-1.DAT", "/calls/"},
        {"P-1.DAT", "P-1.DAT", ""},
        {"/calls/", "", "/calls/"},
        {"/", "", "/"},
        {"", "", ""},
        {"a//b", "b", "a//"},
    };
    for (const auto& c : splits) {
        EXPECT_EQ(FileNameOf(c.path), c.name) << c.path;
        EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
    }
    const struct {
        const char* folder;
        const char* name;
        const char* joined;
    } joins[] = {{"", "a", "a"}, {"/", "a", "/a"}, {"x", "a", "x/a"}, {"x/", "a", "x/a"}, {"x//", "a/b", "x//a/b"}};
    for (const auto& c : joins)
        EXPECT_EQ(JoinPath(c.folder, c.name), c.joined) << c.folder << " + " << c.name;
    EXPECT_EQ(WithoutTrailingSlashes("/calls///"), "/calls");
    EXPECT_EQ(WithoutTrailingSlashes("///"), "/");
    EXPECT_EQ(WithoutTrailingSlashes("calls"), "calls");
}

class ConvertRecordingTest : public test::TempFolderTest {
protected:
    std::string Temp() const { return folder_ + "tmp/"; }
    void SetUp() override {
        TempFolderTest::SetUp();
        std::filesystem::create_directory(Temp());
    }
};

TEST_F(ConvertRecordingTest, SamplesConvertBitExactly) {
    for (const char* name : {"P-0003.DAT", "V-0002.DAT", "0001.DAT"}) {
        SCOPED_TRACE(name);
        const ConversionResult result = ConvertRecording(test::SamplePath(name), Temp());
        ASSERT_TRUE(result.ok) << result.error.path << ": " << result.error.reason;
        EXPECT_EQ(result.wavPath, Temp() + "tmp.wav");
        const Bytes wav = test::ReadFile(result.wavPath);
        const Bytes reference = test::ReadFile(test::SamplePath(std::string(name) + ".pcm"));
        ASSERT_EQ(wav.size(), reference.size() + 44);
        EXPECT_TRUE(std::equal(reference.begin(), reference.end(), wav.begin() + 44));
        EXPECT_FALSE(std::filesystem::exists(Temp() + "tmp.PCM"));
    }
}

TEST_F(ConvertRecordingTest, StaleTemporariesAreReplaced) {
    test::WriteFile(Temp() + "tmp.PCM", Bytes(5000, 1));
    test::WriteFile(Temp() + "tmp.wav", Bytes(9000, 2));
    test::WriteFile(Path("P-1.DAT"), Bytes(80, 0));
    const ConversionResult result = ConvertRecording(Path("P-1.DAT"), Temp());
    ASSERT_TRUE(result.ok);
    EXPECT_EQ(test::ReadFile(result.wavPath).size(), 44u + 320u);
    EXPECT_FALSE(std::filesystem::exists(Temp() + "tmp.PCM"));
}

// A recording that vanished after it was listed: the failure is reported, nothing is created
// under its name, and no stale WAV is left to be played in its place.
TEST_F(ConvertRecordingTest, MissingRecordingIsReportedAndNotCreated) {
    test::WriteFile(Temp() + "tmp.wav", Bytes(9000, 2));
    const ConversionResult result = ConvertRecording(Path("gone.DAT"), Temp());
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error.path, Path("gone.DAT"));
    EXPECT_NE(result.error.reason.find("No such file"), std::string::npos) << result.error.reason;
    EXPECT_FALSE(std::filesystem::exists(Path("gone.DAT")));
    EXPECT_FALSE(std::filesystem::exists(Temp() + "tmp.wav"));
    EXPECT_FALSE(std::filesystem::exists(Temp() + "tmp.PCM"));
}

TEST_F(ConvertRecordingTest, BadSourcesAndTargetsFail) {
    std::filesystem::create_directory(Path("dir.DAT"));
    ASSERT_EQ(::mkfifo(Path("fifo.DAT").c_str(), 0600), 0);
    const struct {
        std::string source;
        std::string folder;
        const char* reason;
    } cases[] = {
        {Path("dir.DAT"), Temp(), "directory"},
        {Path("fifo.DAT"), Temp(), "not a regular file"},
        {test::SamplePath("0001.DAT"), Path("no-such-folder/"), "No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        const ConversionResult result = ConvertRecording(c.source, c.folder);
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.error.reason.find(c.reason), std::string::npos) << result.error.reason;
        EXPECT_FALSE(std::filesystem::exists(c.folder + "tmp.wav"));
    }
}

// Someone who can write the temporary folder must not be able to make the conversion write
// through a symbolic link into another file.
TEST_F(ConvertRecordingTest, TemporaryPathsDoNotFollowSymbolicLinks) {
    test::WriteFile(Path("victim"), Bytes{1, 2, 3});
    test::WriteFile(Path("P-1.DAT"), Bytes(80, 0x11));
    FileError error;
    std::filesystem::create_symlink(Path("victim"), Path("link.pcm"));
    EXPECT_FALSE(DecodeOkiAdpcmFile(Path("P-1.DAT"), Path("link.pcm"), &error));
    EXPECT_EQ(test::ReadFile(Path("victim")), (Bytes{1, 2, 3}));
    // The pipeline clears a planted link before it writes, and leaves its target alone.
    std::filesystem::create_symlink(Path("victim"), Temp() + "tmp.wav");
    const ConversionResult result = ConvertRecording(Path("P-1.DAT"), Temp());
    EXPECT_TRUE(result.ok);
    EXPECT_FALSE(std::filesystem::is_symlink(Temp() + "tmp.wav"));
    EXPECT_EQ(test::ReadFile(Path("victim")), (Bytes{1, 2, 3}));
}

TEST_F(ConvertRecordingTest, ConverterRefusesToOverwriteItsOwnSource) {
    const Bytes original(800, 0x42);
    test::WriteFile(Path("P-1.DAT"), original);
    FileError error;
    EXPECT_FALSE(DecodeOkiAdpcmFile(Path("P-1.DAT"), Path("P-1.DAT"), &error));
    EXPECT_EQ(test::ReadFile(Path("P-1.DAT")), original);
}

TEST_F(ConvertRecordingTest, FullDiskFailsTheDecoder) {
    FileError error;
    EXPECT_FALSE(DecodeGsmFile(test::SamplePath("0001.DAT"), "/dev/full", &error));
    EXPECT_NE(error.reason.find("No space"), std::string::npos) << error.reason;
}

}  // namespace
}  // namespace recplay

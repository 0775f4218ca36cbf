// Whether bytes look like the encoding a name chooses: real recordings under their own and other
// names, noise, a program's bytes, zero fill and files too short to hold audio.
#include "analysis/content_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>

#include "tests/support/test_files.h"

namespace recplay {
namespace {

using test::Bytes;

Bytes RandomBytes(std::size_t count) {
    std::mt19937 random(20261217);
    Bytes bytes(count);
    for (auto& byte : bytes)
        byte = static_cast<std::uint8_t>(random() >> 24);
    return bytes;
}

Bytes Sample(const std::string& name) {
    return test::ReadFile(test::SamplePath(name));
}

// Dense data between runs of zero fill, as in a program's or a database's file.
Bytes DataWithZeroRuns() {
    Bytes bytes = RandomBytes(64 * 1024);
    for (std::size_t at = 0; at < bytes.size(); at += 2048)
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 1024, 0);
    return bytes;
}

struct Case {
    const char* what;
    Bytes bytes;
    RecordingFormat named;
    bool plausible;
    std::optional<RecordingFormat> looksLike;
    std::string said;
};

TEST(ContentCheckTest, TellsRecordingsFromOtherBytesAndNamesWhatTheyLookLike) {
    using F = RecordingFormat;
    const Bytes gsm = Sample("0001.DAT"), oki = Sample("P-0003.DAT"), ima = Sample("V-0002.DAT");
    const Case cases[] = {
        {"GSM as GSM", gsm, F::Gsm, true, {}, ""},
        {"P- as P-", oki, F::Oki, true, {}, ""},
        {"V- as V-", ima, F::Ima, true, {}, ""},
        {"GSM named P-", gsm, F::Oki, false, F::Gsm, "content looks like GSM, name says P-"},
        {"GSM named V-", gsm, F::Ima, false, F::Gsm, "content looks like GSM, name says V-"},
        {"V- named GSM", ima, F::Gsm, false, F::Ima, "content looks like V-, name says GSM"},
        {"V- named P-", ima, F::Oki, false, F::Ima, "content looks like V-, name says P-"},
        {"P- named GSM", oki, F::Gsm, false, F::Oki, "content looks like P-, name says GSM"},
        {"P- named V-", oki, F::Ima, false, F::Oki, "content looks like P-, name says V-"},
        {"noise named P-", RandomBytes(50000), F::Oki, false, {}, "content does not look like P- audio"},
        {"noise named V-", RandomBytes(50000), F::Ima, false, {}, "content does not look like V- audio"},
        {"noise named GSM", RandomBytes(50000), F::Gsm, false, {}, "content does not look like GSM audio"},
        {"data and zero runs named GSM", DataWithZeroRuns(), F::Gsm, false, {}, "content does not look like GSM audio"},
        {"data and zero runs named P-", DataWithZeroRuns(), F::Oki, false, {}, "content does not look like P- audio"},
        // Zero fill is silence as P- or V- codes, but no GSM record has a zero signature.
        {"zero fill named P-", Bytes(20000), F::Oki, true, {}, ""},
        {"zero fill named V-", Bytes(20000), F::Ima, true, {}, ""},
        {"zero fill named GSM", Bytes(20000), F::Gsm, false, {}, "content does not look like GSM audio"},
        // Too little to judge the codes by is not called noise.
        {"a little noise named P-", RandomBytes(200), F::Oki, true, {}, ""},
        {"empty", Bytes(), F::Gsm, true, {}, "no audio"},
        {"less than a GSM record", Bytes(gsm.begin(), gsm.begin() + 33), F::Gsm, true, {}, "no audio"},
        {"less than a V- block", Bytes(ima.begin(), ima.begin() + 255), F::Ima, true, {}, "no audio"},
        {"less than a P- piece", Bytes(oki.begin(), oki.begin() + 79), F::Oki, true, {}, "no audio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ContentCheck check = CheckContent(c.named, c.bytes);
        EXPECT_EQ(check.plausible, c.plausible);
        EXPECT_EQ(check.looksLike, c.looksLike);
        EXPECT_EQ(DescribeContentCheck(check), c.said);
        EXPECT_EQ(check.noAudio, c.said == "no audio");
        EXPECT_EQ(check.bytesChecked, c.bytes.size());
    }
}

TEST(ContentCheckTest, ARecordWithoutSignatureHereAndThereOrCutShortAtTheEndIsStillGsm) {
    Bytes gsm = Sample("0001.DAT");
    for (std::size_t record = 0; record < gsm.size() / 34; record += 3)
        gsm[record * 34] = 0x00;
    gsm.resize(gsm.size() - 20);
    EXPECT_TRUE(CheckContent(RecordingFormat::Gsm, gsm).plausible);
}

TEST(ContentCheckTest, PiecesOfAnySizeGiveTheVerdictOfTheWhole) {
    for (const char* name : {"0001.DAT", "P-0003.DAT", "V-0002.DAT"}) {
        const Bytes bytes = Sample(name);
        for (const RecordingFormat named : {RecordingFormat::Oki, RecordingFormat::Ima, RecordingFormat::Gsm}) {
            const ContentCheck whole = CheckContent(named, bytes);
            ContentChecker checker(named);
            for (std::size_t at = 0, step = 1; at < bytes.size(); at += step, step = step % 97 + 7)
                checker.Feed(std::span(bytes).subspan(at, std::min(step, bytes.size() - at)));
            const ContentCheck pieces = checker.Result();
            EXPECT_EQ(pieces.plausible, whole.plausible) << name;
            EXPECT_EQ(pieces.looksLike, whole.looksLike) << name;
        }
    }
}

class ContentCheckFileTest : public test::TempFolderTest {};

TEST_F(ContentCheckFileTest, AFileIsJudgedByItsNameAndItsFirstBytes) {
    const std::string renamed = Path("P-renamed.DAT");
    test::WriteFile(renamed, Sample("0001.DAT"));
    ContentCheck check;
    FileError error;
    ASSERT_TRUE(CheckRecordingFile(renamed, &check, &error)) << error.reason;
    EXPECT_EQ(DescribeContentCheck(check), "content looks like GSM, name says P-");

    // A real recording followed by garbage passes on what the first bytes show.
    Bytes grown = Sample("V-0002.DAT");
    const Bytes noise = RandomBytes(100000);
    grown.insert(grown.end(), noise.begin(), noise.end());
    test::WriteFile(Path("V-grown.DAT"), grown);
    ASSERT_TRUE(CheckRecordingFile(Path("V-grown.DAT"), &check, &error, 36096));
    EXPECT_TRUE(check.plausible);
    EXPECT_EQ(check.bytesChecked, 36096U);

    EXPECT_FALSE(CheckRecordingFile(Path("missing.DAT"), &check, &error));
    EXPECT_EQ(error.reason, "No such file or directory");
}

}  // namespace
}  // namespace recplay

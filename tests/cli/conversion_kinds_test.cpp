// ConvertOne's failures carry the kind recconv decides on (retry or not, which words), set where
// each was met, on real files.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/conversion.h"
#include "tests/support/test_files.h"

namespace recplay {
namespace {

class ConvertOneTest : public test::TempFolderTest {};

TEST_F(ConvertOneTest, EachFailureCarriesItsKind) {
    const test::Bytes call = test::ReadFile(test::SamplePath("0001.DAT"));
    test::WriteFile(Path("call.DAT"), call);
    test::WriteFile(Path("again.DAT"), call);
    test::WriteFile(Path("renamed.DAT"), test::ReadFile(test::SamplePath("V-0002.DAT")));  // V- under a GSM name
    test::WriteFile(Path("P-short.DAT"), test::Bytes(10, 0));
    std::filesystem::create_directory(Path("folder.wav"));

    ConversionOptions options;
    ConversionOptions strict;
    strict.strict = true;
    const auto convert = [&](const std::string& in, const std::string& out, const ConversionOptions& with) {
        return ConvertOne(BatchJob{Path(in), Path(out), 0, in}, with, 0, nullptr);
    };
    ASSERT_EQ(convert("call.DAT", "made.wav", options).outcome, Outcome::Converted);

    const struct {
        const char* input;
        const char* output;
        const ConversionOptions& options;
        FileErrorKind kind;
    } cases[] = {
        {"missing.DAT", "missing.wav", options, FileErrorKind::NotFound},
        {"P-short.DAT", "short.wav", options, FileErrorKind::NoAudio},
        {"renamed.DAT", "renamed.wav", strict, FileErrorKind::NotARecording},
        {"call.DAT", "folder.wav", options, FileErrorKind::NotRegular},
        {"call.DAT", "no/folder/call.wav", options, FileErrorKind::NotFound},
        {"again.DAT", "made.wav", options, FileErrorKind::SameOutput},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const ConversionReport r = convert(c.input, c.output, c.options);
        ASSERT_EQ(r.outcome, Outcome::Failed);
        EXPECT_EQ(r.error.kind, c.kind) << r.error.reason << " (" << KindName(r.error.kind) << ")";
        EXPECT_EQ(r.error.path, Path(c.input));
        EXPECT_FALSE(r.retryable) << r.error.reason;
    }
    // Without a word about its kind, the same output's reason reads as recconv always said it.
    EXPECT_EQ(convert("again.DAT", "made.wav", options).error.reason.rfind("same output as ", 0), 0U);
}

}  // namespace
}  // namespace recplay

// A file's failures carry a kind set where they are made, so that callers decide on it (retry or not,
// how to say it) and never on the reason's words.
#include "platform/file_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <unistd.h>

#include "tests/support/test_files.h"

namespace recplay {
namespace {

TEST(FileErrorKind, EachSystemErrorHasTheKindCallersDecideOn) {
    const struct {
        int err;
        FileErrorKind kind;
        bool worthRetrying;
    } cases[] = {
        {ENOENT, FileErrorKind::NotFound, false},    {ENOTDIR, FileErrorKind::NotFound, false},
        {EACCES, FileErrorKind::Permission, false},  {EROFS, FileErrorKind::Permission, false},
        {ENOSPC, FileErrorKind::NoSpace, true},      {EDQUOT, FileErrorKind::NoSpace, true},
        {EIO, FileErrorKind::InputOutput, true},     {EBUSY, FileErrorKind::Busy, true},
        {EMFILE, FileErrorKind::Busy, true},         {ESTALE, FileErrorKind::Network, true},
        {ETIMEDOUT, FileErrorKind::Network, true},   {EISDIR, FileErrorKind::NotRegular, false},
        {ENAMETOOLONG, FileErrorKind::Other, false}, {EINVAL, FileErrorKind::Other, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ErrnoText(c.err));
        const FileError error = ErrnoError("f", c.err, "cannot flush");
        EXPECT_EQ(error.kind, c.kind);
        EXPECT_EQ(error.errorNumber, c.err);
        EXPECT_EQ(error.reason, "cannot flush: " + ErrnoText(c.err));
        EXPECT_EQ(IsWorthRetrying(error.kind), c.worthRetrying);
    }
    // The rules' own kinds: only a recording that was still changing may succeed another time.
    EXPECT_TRUE(IsWorthRetrying(FileErrorKind::Changed));
    for (const FileErrorKind kind : {FileErrorKind::NoAudio, FileErrorKind::TooLong, FileErrorKind::SameOutput,
                                     FileErrorKind::NotARecording, FileErrorKind::Cancelled})
        EXPECT_FALSE(IsWorthRetrying(kind)) << KindName(kind);
}

class FileIoTest : public test::TempFolderTest {};

TEST_F(FileIoTest, RealFailuresCarryTheirKind) {
    FileError error;
    InputFile in;
    EXPECT_FALSE(in.Open(Path("missing.DAT"), &error));
    EXPECT_EQ(error.kind, FileErrorKind::NotFound) << error.reason;
    EXPECT_EQ(error.errorNumber, ENOENT);
    EXPECT_FALSE(in.Open(folder_, &error));
    EXPECT_EQ(error.kind, FileErrorKind::NotRegular) << error.reason;
    EXPECT_EQ(error.reason, "is a directory");

    OutputFile out;
    EXPECT_FALSE(out.Create(Path("no/such/folder/x.wav"), CreateMode::Replace, &error));
    EXPECT_EQ(error.kind, FileErrorKind::NotFound) << error.reason;
    std::filesystem::create_symlink(Path("elsewhere"), Path("link.wav"));
    EXPECT_FALSE(out.Create(Path("link.wav"), CreateMode::ReplaceNoFollow, &error));
    EXPECT_EQ(error.kind, FileErrorKind::NotRegular) << error.reason;

    // A full device: the write that fails says so, and so does every later one.
    if (::access("/dev/full", W_OK) == 0) {
        ASSERT_TRUE(out.Create("/dev/full", CreateMode::Replace, &error)) << error.reason;
        const std::uint8_t byte = 0;
        out.Write({&byte, 1});
        EXPECT_FALSE(out.Close());
        EXPECT_EQ(out.LastError().kind, FileErrorKind::NoSpace) << out.LastError().reason;
        EXPECT_TRUE(IsWorthRetrying(out.LastError().kind));
    }
}

}  // namespace
}  // namespace recplay

// The tar file of --tar: headers that GNU tar reads back (short names, names split into ustar's
// prefix, names only pax can hold), its index, and the listing without the index.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/sha256.h"
#include "cli/tar_shard.h"
#include "tests/support/test_files.h"

namespace recplay {
namespace {

class TarShardTest : public test::TempFolderTest {
protected:
    // Runs command through the shell in the test folder and returns standard output and standard
    // error together. The exit status is dropped, so callers judge by the text alone.
    std::string Run(const std::string& command) {
        std::string out;
        FILE* pipe = ::popen(("cd '" + folder_ + "' && " + command + " 2>&1").c_str(), "r");
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            out.append(buffer, n);
        ::pclose(pipe);
        return out;
    }
};

TEST_F(TarShardTest, GnuTarReadsEveryNameAndTheIndexPointsAtTheBytes) {
    // The third path, 235 bytes, fits only when split at its slash: 140 bytes into ustar's
    // 155-byte prefix and 94 into the 100-byte name. The fourth is a single 305-byte name, too
    // long for either field.
    const std::vector<std::string> names = {
        "a.wav",
        std::string(100, 'x'),                                        // exactly ustar's name field
        std::string(140, 'd') + "/" + std::string(90, 'f') + ".wav",  // prefix and name
        std::string(300, 'p') + ".flac",                              // only pax holds it
        "深圳/通话 1.opus",
    };
    TarShardWriter writer;
    FileError error;
    // The tar grows under no name until Commit gives it one, as the size check below shows.
    ASSERT_TRUE(writer.Begin(Path("s.tar"), 0644, nullptr, nullptr, &error)) << error.reason;
    std::vector<TarMember> written;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Sizes around the block boundary.
        const std::size_t size = i == 0 ? 0 : 511 + i;
        test::Bytes data(size);
        for (std::size_t b = 0; b < size; ++b)
            data[b] = static_cast<std::uint8_t>(b * 7 + i);
        test::WriteFile(Path("member"), data);
        const int fd = ::open(Path("member").c_str(), O_RDONLY);
        TarMember member;
        member.name = names[i];
        member.samples = 160 * i;
        member.input = "in/" + std::to_string(i) + ".DAT";
        // Append copies size bytes from fd with mode 0640 and the given time. It fills in the
        // member's offset and SHA-256 and keeps its name, samples and input for the index.
        ASSERT_TRUE(writer.Append(fd, size, 0640, 1700000000, &member, &error)) << error.reason;
        ::close(fd);
        EXPECT_EQ(member.sha256, Sha256OfFile(Path("member"), nullptr));
        written.push_back(member);
        test::WriteFile(Path("expected-" + std::to_string(i)), data);
    }
    EXPECT_FALSE(test::ReadFile(Path("s.tar")).size() > 0) << "the tar has no name before Commit()";
    ASSERT_TRUE(writer.Commit(&error)) << error.reason;
    // A committed tar is a whole number of 10240-byte records, tar's default of 20 blocks of 512.
    EXPECT_EQ(test::ReadFile(Path("s.tar")).size() % 10240, 0u);

    std::string expectedList;
    for (const std::string& name : names)
        expectedList += name + "\n";
    // GNU tar lists the full names in the order they were appended, with no trace of the prefix
    // split or the pax records.
    EXPECT_EQ(Run("tar -tf s.tar"), expectedList);
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(Run("tar -xOf s.tar '" + names[i] + "' | cmp - expected-" + std::to_string(i) + " && echo same"),
                  "same\n")
            << names[i];
    // The first member reads back with mode 0640, the mode given to Append, not the 0644 given to
    // Begin.
    EXPECT_EQ(Run("tar -tvf s.tar | head -1 | cut -c1-10"), "-rw-r-----\n");

    // With the index beside the tar, ListTar reports each member's name, offset, digest and input
    // as they were written.
    const auto indexed = ListTar(Path("s.tar"));
    ASSERT_TRUE(indexed.has_value()) << indexed.error().reason;
    ASSERT_EQ(indexed->size(), names.size());
    const test::Bytes tar = test::ReadFile(Path("s.tar"));
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ((*indexed)[i].name, names[i]);
        EXPECT_EQ((*indexed)[i].offset, written[i].offset);
        EXPECT_EQ((*indexed)[i].sha256, written[i].sha256);
        EXPECT_EQ((*indexed)[i].input, written[i].input);
        const test::Bytes expected = test::ReadFile(Path("expected-" + std::to_string(i)));
        ASSERT_LE(written[i].offset + expected.size(), tar.size());
        // Each offset points at the first byte of the member's data inside the tar.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), tar.begin() + static_cast<long>(written[i].offset)));
    }
    // Without its index the headers tell the same names and places.
    ASSERT_EQ(::rename(Path("s.tar.index.jsonl").c_str(), Path("elsewhere").c_str()), 0);
    const auto scanned = ListTar(Path("s.tar"));
    ASSERT_TRUE(scanned.has_value()) << scanned.error().reason;
    ASSERT_EQ(scanned->size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ((*scanned)[i].name, names[i]);
        EXPECT_EQ((*scanned)[i].offset, written[i].offset);
        EXPECT_EQ((*scanned)[i].size, written[i].size);
    }
}

TEST_F(TarShardTest, ATarIsNeverReplacedAndAnAbandonedOneLeavesNothing) {
    test::WriteFile(Path("taken.tar"), {'x'});
    FileError error;
    {
        TarShardWriter writer;
        // Begin succeeds even though the name is taken. The refusal comes only at Commit, with
        // EEXIST, and the existing file keeps its single byte.
        ASSERT_TRUE(writer.Begin(Path("taken.tar"), 0644, nullptr, nullptr, &error));
        EXPECT_FALSE(writer.Commit(&error));
        EXPECT_EQ(error.errorNumber, EEXIST) << error.reason;
    }
    EXPECT_EQ(test::ReadFile(Path("taken.tar")), test::Bytes{'x'});
    {
        TarShardWriter writer;
        // This writer is destroyed without Commit. ls -A then shows only the earlier file: neither
        // gone.tar nor any temporary is left.
        ASSERT_TRUE(writer.Begin(Path("gone.tar"), 0644, nullptr, nullptr, &error));
    }
    EXPECT_EQ(Run("ls -A"), "taken.tar\n");
}

}  // namespace
}  // namespace recplay

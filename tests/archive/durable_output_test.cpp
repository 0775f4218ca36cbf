// Durable outputs: invisible until whole, the recording's permission bits, replacing an older
// output, and the temporaries a killed run leaves behind removed by the next one.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/durable_output.h"
#include "tests/support/test_files.h"

namespace recplay {
namespace {

namespace fs = std::filesystem;

// Returns the folder's entry names sorted, so the checks below can compare against a fixed vector
// whatever order the directory hands them out in; a folder that does not exist makes the iterator
// throw.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Records what the signal handler would see.
struct Registry final : TemporaryRegistry {
    // Keeps the last path offered and answers false once `stopping` is set, which is how the test
    // at the end of AbandonLeavesNothing makes Begin give up before anything reaches the disk.
    bool Announce(const std::string& path) override {
        announced = path;
        return !stopping;
    }
    // `live` is true between Created and Forget; the tests expect it set while a named temporary
    // exists and cleared again by Commit or Abandon.
    void Created() override { live = true; }
    void Forget() override { live = false; }
    std::string announced;
    bool live = false;
    bool stopping = false;
};

// Adds a checked full write and a whole-file read to the temporary-folder fixture; an ASSERT
// inside WriteAll only leaves that helper, not the calling test.
class DurableOutputTest : public test::TempFolderTest {
protected:
    void WriteAll(int fd, const std::string& text) {
        ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
    }
    std::string Text(const std::string& path) {
        const test::Bytes b = test::ReadFile(path);
        return {b.begin(), b.end()};
    }
};

// Every scheme and replace combination must show nothing new in the folder until Commit, and must
// then leave exactly `a.wav` holding the new bytes with mode 0640.
TEST_F(DurableOutputTest, BothSchemesPublishOnlyWholeFilesWithTheGivenPermissions) {
    // A fixed umask of 022 makes the expected modes below exact; the old mask is put back at the
    // end.
    const mode_t oldMask = ::umask(022);
    for (const bool unnamed : {true, false}) {
        for (const bool replacing : {false, true}) {
            SCOPED_TRACE(testing::Message() << (unnamed ? "unnamed" : "named") << (replacing ? ", replacing" : ""));
            // Each of the four runs starts from an empty `out`, or from one holding only the older
            // `a.wav` when replacing.
            fs::remove_all(Path("out"));
            fs::create_directory(Path("out"));
            if (replacing)
                test::WriteFile(Path("out/a.wav"), {'o', 'l', 'd'});
            Registry registry;
            DurableOutput output;
            FileError error;
            ASSERT_TRUE(output.Begin(Path("out/a.wav"), 0640, &registry, &error, unnamed)) << error.reason;
            // tmpfs and ext4 have unnamed files; the test folder lives on one of them.
            EXPECT_EQ(output.IsUnnamed(), unnamed);
            WriteAll(output.Descriptor(), "new data");
            const auto during = Listing(Path("out"));
            if (unnamed) {
                // An unnamed file has no directory entry, so while writing the folder shows only
                // what was already there.
                EXPECT_EQ(during, replacing ? std::vector<std::string>{"a.wav"} : std::vector<std::string>{});
            } else {
                // A named temporary is visible beside any older output; its name starts with a
                // dot, so it sorts before `a.wav`, and the ternary picks whichever entry is not
                // `a.wav`.
                ASSERT_EQ(during.size(), replacing ? 2u : 1u);
                const auto parsed = ParseTemporaryName(during.back() == "a.wav" ? during.front() : during.back());
                ASSERT_TRUE(parsed.has_value());
                EXPECT_EQ(parsed->finalName, "a.wav");
                // The temporary's name carries this process's id, which is what lets a later run
                // judge whether it was left behind.
                EXPECT_EQ(parsed->pid, static_cast<long>(::getpid()));
                EXPECT_TRUE(registry.live);
            }
            ASSERT_TRUE(output.Commit(&error)) << error.reason;
            EXPECT_EQ(Listing(Path("out")), std::vector<std::string>{"a.wav"});
            EXPECT_EQ(Text(Path("out/a.wav")), "new data");
            struct stat st {};
            ASSERT_EQ(::stat(Path("out/a.wav").c_str(), &st), 0);
            // 0640 with a umask of 022 stays 0640, since the mask clears nothing that 0640 sets.
            EXPECT_EQ(st.st_mode & 0777, 0640u);
            EXPECT_FALSE(registry.live);
        }
    }
    // A private recording stays private whatever the umask lets through; the umask still takes
    // away what it always does.
    for (const auto& [mode, expected] : {std::pair{0600u, 0600u}, std::pair{0666u, 0644u}, std::pair{04755u, 0755u}}) {
        DurableOutput output;
        FileError error;
        // No registry here and the scheme argument left at its default. Worked cases under umask
        // 022: 0600 stays 0600; 0666 loses group and other write and becomes 0644; 04755 loses the
        // set-user-id bit and keeps 0755.
        ASSERT_TRUE(output.Begin(Path("mode.wav"), mode, nullptr, &error)) << error.reason;
        ASSERT_TRUE(output.Commit(&error)) << error.reason;
        EXPECT_EQ(fs::status(Path("mode.wav")).permissions(), static_cast<fs::perms>(expected)) << std::oct << mode;
    }
    ::umask(oldMask);
}

// For both schemes, Abandon after a partial write must leave the folder empty and the registry's
// `live` cleared.
TEST_F(DurableOutputTest, AbandonLeavesNothing) {
    for (const bool unnamed : {true, false}) {
        Registry registry;
        DurableOutput output;
        FileError error;
        ASSERT_TRUE(output.Begin(Path("a.wav"), 0644, &registry, &error, unnamed)) << error.reason;
        WriteAll(output.Descriptor(), "partial");
        output.Abandon();
        EXPECT_EQ(Listing(folder_), std::vector<std::string>{});
        EXPECT_FALSE(registry.live);
    }
    Registry stopping;
    stopping.stopping = true;
    DurableOutput output;
    FileError error;
    // A registry that refuses the announcement makes Begin fail, and no file may be left behind.
    EXPECT_FALSE(output.Begin(Path("a.wav"), 0644, &stopping, &error, false));
    EXPECT_EQ(Listing(folder_), std::vector<std::string>{});
    // A parent folder that does not exist fails at Begin with a non-empty reason.
    EXPECT_FALSE(output.Begin(Path("missing/a.wav"), 0644, nullptr, &error));
    EXPECT_FALSE(error.reason.empty());
}

TEST_F(DurableOutputTest, TemporaryNames) {
    // The layout is a leading dot, the final name, `.recconv-`, the process id, `@`, the host, a
    // dot, a six-character tag, and `.tmp`.
    const std::string name = TemporaryNameFor("G-1.wav", 4242, "node-7.example", "aB3dE9");
    EXPECT_EQ(name, ".G-1.wav.recconv-4242@node-7.example.aB3dE9.tmp");
    const auto parsed = ParseTemporaryName(name);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->finalName, "G-1.wav");
    EXPECT_EQ(parsed->pid, 4242);
    EXPECT_EQ(parsed->host, "node-7.example");
    // Worst case: a 255-byte final name, a seven-digit process id and a 64-byte host. The whole
    // name must still fit in 255 bytes, so the final name inside it is cut to 150 characters, and
    // that cut name is what parsing gives back.
    const std::string longest = TemporaryNameFor(std::string(255, 'n'), 4194304, std::string(64, 'h'), "aB3dE9");
    EXPECT_LE(longest.size(), 255u);
    ASSERT_TRUE(ParseTemporaryName(longest).has_value());
    EXPECT_EQ(ParseTemporaryName(longest)->finalName, std::string(150, 'n'));
    // Each of these is rejected: no leading dot, no `recconv-` part, a non-numeric process id, a
    // tag that is too short, an empty host, an empty process id, or the leading dot missing from
    // an otherwise full name.
    for (const char* other :
         {"G-1.wav", ".G-1.wav.abc123.tmp", ".G-1.wav.recconv-x@h.aB3dE9.tmp", ".G-1.wav.recconv-12@h.aB3.tmp",
          ".G-1.wav.recconv-12@.aB3dE9.tmp", ".G-1.wav.recconv-@h.aB3dE9.tmp", "G-1.wav.recconv-12@h.aB3dE9.tmp"})
        EXPECT_FALSE(ParseTemporaryName(other).has_value()) << other;
}

// Of the five temporaries, three go: this host's dead process, this process's own id, and the
// other host's file backdated by two hours. The live parent's file, the other host's recent file,
// the output itself and a dot-file of another layout are kept.
TEST_F(DurableOutputTest, StaleTemporariesOfThisMachineAndAbandonedOnesGo) {
    // A process id that surely ran and surely ended: a child that has been reaped.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    const std::string& host = HostTag();
    const auto temp = [&](long pid, const std::string& onHost) {
        // The tag is "Zz0Zz" plus the last digit of the process id, which makes six characters.
        const std::string name = TemporaryNameFor("a.wav", pid, onHost, "Zz0Zz" + std::to_string(pid % 10));
        test::WriteFile(Path(name), {'x'});
        return name;
    };
    const std::string dead = temp(child, host);
    const std::string self = temp(::getpid(), host);                 // an earlier run with our id
    const std::string alive = temp(::getppid(), host);               // still running
    const std::string elsewhere = temp(child, "some-other-host");    // cannot tell: recent, kept
    const std::string oldElsewhere = temp(::getppid(), "far-away");  // untouched for long: gone
    // Backdated two hours, so only its age, not its host, decides that it goes.
    fs::last_write_time(Path(oldElsewhere), fs::file_time_type::clock::now() - std::chrono::hours(2));
    test::WriteFile(Path("a.wav"), {'k'});
    test::WriteFile(Path(".a.wav.abc123.tmp"), {'k'});  // not ours

    // 3 counts the dead, self and old-elsewhere temporaries.
    EXPECT_EQ(RemoveStaleTemporaries(folder_), 3);
    std::vector<std::string> kept{alive, elsewhere, "a.wav", ".a.wav.abc123.tmp"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(Listing(folder_), kept);
}

}  // namespace
}  // namespace recplay

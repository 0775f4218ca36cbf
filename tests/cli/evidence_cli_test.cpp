// recconv's passages, redacted copies and manifests, as a user meets them: the real binary on a
// folder of real recordings, the manifest checked against sha256sum, bad requests and a full disk
// leaving nothing behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "marks/marks_store.h"
#include "tests/support/files.h"
#include "tests/support/test_files.h"

namespace recplay {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// What one run of recconv left behind: its exit status, or 128 plus the number of the signal that
// ended it, and all it wrote to standard error.
struct Ran {
    int exit = -1;
    std::string err;
};

// Each test gets a folder holding in/ with three sample recordings, an empty out/ for recconv to
// write to, and data/ standing in for the user's data, config and runtime folders.
class EvidenceCliTest : public test::TempFolderTest {
protected:
    void SetUp() override {
        // Path and folder_ are not set up in this class, so the base's SetUp runs before any
        // folder below is made.
        test::TempFolderTest::SetUp();
        fs::create_directories(Path("data"));
        fs::create_directories(Path("in"));
        fs::create_directories(Path("out"));
        // One recording of each naming kind these tests use (P-, V- and a bare number); the first
        // test expects one manifest for each of the three.
        for (const char* name : {"P-0003.DAT", "V-0002.DAT", "0001.DAT"})
            fs::copy_file(test::SamplePath(name), Path("in/") + name);
    }

    // Runs recconv in the test's folder with a private data folder (the marks) and nothing else of
    // the user's; `fileSizeLimit` caps what it may write, as a full disk does, or (`killed`) ends it
    // by SIGXFSZ at the first write past it, as a kill in the middle of an export does.
    Ran Run(const std::vector<std::string>& args, rlim_t fileSizeLimit = RLIM_INFINITY, bool killed = false) {
        // Standard error goes to a file rather than a pipe, so the parent can simply wait for the
        // child and read it afterwards, with no chance of the child blocking on a full pipe.
        const std::string errPath = Path("stderr.txt");
        const pid_t child = ::fork();
        if (child == 0) {
            // Exit codes 126 and 127 follow the shell's convention for a command that could not be
            // started, so a broken setup shows as an odd exit status rather than as one of
            // recconv's own.
            if (::chdir(folder_.c_str()) != 0)
                ::_exit(126);
            ::setenv("XDG_DATA_HOME", Path("data").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", Path("data").c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", Path("data").c_str(), 1);
            ::setenv("HOME", folder_.c_str(), 1);
            // Created in the child with O_TRUNC, so each run's error text replaces the previous
            // run's.
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(err, STDERR_FILENO);
            ::signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
            // Ignoring SIGXFSZ makes a write past the limit fail, so recconv can report it; at its
            // default the signal ends the process and also dumps core, which a core limit of zero
            // keeps out of the test folder.
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            // Soft and hard limits alike; RLIM_INFINITY leaves writes uncapped. In the full-disk
            // cases 6000 bytes is far below a 1.5 s clip: at 8000 samples a second that is 12000
            // 16-bit samples, 24000 bytes.
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // -q always comes first; the case's own arguments follow it. execv does not search
            // PATH, so RECCONV_PATH is used as a path.
            std::vector<std::string> words{RECCONV_PATH, "-q"};
            words.insert(words.end(), args.begin(), args.end());
            // execv wants mutable char pointers, so they point into words, which stays unchanged
            // until the exec.
            std::vector<char*> argv;
            for (std::string& w : words)
                argv.push_back(w.data());
            // execv needs the argument list ended by a null pointer.
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        const Bytes err = test::ReadFile(errPath);
        fs::remove(errPath);
        // A normal exit gives recconv's own code; a death by signal is reported as 128 plus the
        // signal's number, as shells do, which the SIGXFSZ case expects.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), std::string(err.begin(), err.end())};
    }

    // Uses the system's sha256sum, so the manifest's digests are checked against a tool
    // independent of recconv. Its output starts with the 64 hex digits, and only those are read;
    // if the pipe cannot be opened, the empty string returned matches no digest.
    static std::string Sha256sum(const std::string& path) {
        // The path is single-quoted for the shell that popen starts.
        const std::string command = "sha256sum '" + path + "'";
        FILE* pipe = ::popen(command.c_str(), "r");
        char digest[65] = {};
        const std::size_t got = pipe != nullptr ? std::fread(digest, 1, 64, pipe) : 0;
        if (pipe != nullptr)
            ::pclose(pipe);
        return std::string(digest, got);
    }

    // Decodes little-endian signed 16-bit samples from byte skip on: 44 skips a canonical WAV
    // header, 0 reads the raw .pcm references. An odd last byte is dropped. For example, bytes
    // 0x34 0x12 give 0x1234 = 4660.
    static std::vector<std::int16_t> SamplesOf(const Bytes& bytes, std::size_t skip) {
        std::vector<std::int16_t> samples;
        for (std::size_t i = skip; i + 1 < bytes.size(); i += 2)
            samples.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
        return samples;
    }

    // Every file below the output folder, by its path relative to it.
    std::vector<std::string> Outputs() const {
        std::vector<std::string> found;
        if (!fs::exists(Path("out")))
            return found;
        // Directories are left out, so a folder that holds no files counts as empty; the last test
        // relies on this.
        for (const auto& entry : fs::recursive_directory_iterator(Path("out")))
            if (!entry.is_directory())
                found.push_back(fs::relative(entry.path(), Path("out")).string());
        return found;
    }
};

TEST_F(EvidenceCliTest, EveryClipIsThePlainConversionsRangeRedactedAndItsManifestMatchesSha256sum) {
    // 0.3 s to 1.7 s with 0.5-0.8 s redacted: samples 2400..13600, the span 4000..6400.
    const Ran r = Run({"--clip", "0.3-0:01.7", "--redact", "0.5-0.8", "--manifest", "-d", "out", "in"});
    ASSERT_EQ(r.exit, 0) << r.err;
    int manifests = 0;
    // Clips and manifests share out/; only the manifests are visited, and each leads to its own
    // clip by path.
    for (const std::string& name : Outputs()) {
        if (!name.ends_with(".manifest.json"))
            continue;
        ++manifests;
        SCOPED_TRACE(name);
        std::ifstream in(Path("out/") + name);
        const nlohmann::json m = nlohmann::json::parse(in);
        const std::string source = m["source"]["path"];
        const std::string clip = m["clip"]["path"];
        // The manifest sits beside its clip and is named after it, and it names the clip by an
        // absolute, normalized path; one comparison checks all three.
        EXPECT_EQ(clip + ".manifest.json", fs::absolute(Path("out/") + name).lexically_normal().string());
        // Both digests are recomputed from the files on disk, so the manifest must describe the
        // bytes as they were finally written.
        EXPECT_EQ(m["source"]["sha256"], Sha256sum(source));
        EXPECT_EQ(m["clip"]["sha256"], Sha256sum(clip));
        // Samples 2400 and 13600 are 0.3 s and 1.7 s at 8000 samples a second; the end is
        // exclusive, as the 11200-sample length checked below shows.
        EXPECT_EQ(m["start"]["sample"], 2400);
        EXPECT_EQ(m["end"]["sample"], 13600);
        EXPECT_EQ(m["start"]["time"], "0:00:00.300");
        ASSERT_EQ(m["redacted"].size(), 1u);
        EXPECT_EQ(m["redacted"][0]["start"]["sample"], 4000);
        EXPECT_EQ(m["redacted"][0]["fill"], "beep");
        EXPECT_FALSE(m["exported_by"].get<std::string>().empty());
        EXPECT_TRUE(m["program"].get<std::string>().starts_with("recconv "));

        // A source's reference is its file name plus .pcm and holds raw samples, so it is read
        // from byte 0 and indexed by absolute sample number.
        const std::vector<std::int16_t> plain =
            SamplesOf(test::ReadFile(test::SamplePath(fs::path(source).filename().string() + ".pcm")), 0);
        const std::vector<std::int16_t> got = SamplesOf(test::ReadFile(clip), 44);
        ASSERT_EQ(got.size(), 13600u - 2400u);
        // Outside 4000..6400 the clip equals the plain conversion. Inside, the middle must be
        // exactly a sine of amplitude 3276.8 with a period of 8 samples (1000 Hz at 8000/s); at
        // 4002, for example, 3276.8·sin(π/2) rounds to 3277. The first and last 40 samples of the
        // span are only held within that amplitude.
        for (std::size_t at = 2400; at < 13600; ++at) {
            const std::int16_t sample = got[at - 2400];
            if (at < 4000 || at >= 6400)
                ASSERT_EQ(sample, plain[at]) << "at " << at;
            else if (at >= 4040 && at < 6360)
                ASSERT_EQ(sample, std::lround(3276.8 * std::sin(M_PI * static_cast<double>(at - 4000) / 4)))
                    << "at " << at;
            else
                ASSERT_LE(std::abs(sample), 3277) << "at " << at;
        }
    }
    // One manifest per recording in in/.
    EXPECT_EQ(manifests, 3);
}

TEST_F(EvidenceCliTest, TheRecordingsRedactMarksAreAppliedAndWithoutThemNothingIsWritten) {
    // Without data/recplay/marks.sqlite, --redact-marks fails with exit 1 before writing anything,
    // not even a partial out/p.wav.
    const Ran none = Run({"--redact-marks", "-o", "out/p.wav", "in/P-0003.DAT"});
    EXPECT_EQ(none.exit, 1);
    EXPECT_NE(none.err.find("no marks database"), std::string::npos) << none.err;
    EXPECT_TRUE(Outputs().empty());

    {
        fs::create_directories(Path("data/recplay"));
        // The store lives only in this block, so it has gone out of scope before recconv opens the
        // same database.
        MarksStore store;
        // recconv runs with XDG_DATA_HOME set to data/, and the run below finds the marks at this
        // path.
        ASSERT_TRUE(store.Open(Path("data/recplay/marks.sqlite"))) << store.LastError();
        FileError error;
        const auto identity = IdentifyRecording(Path("in/P-0003.DAT"), &error);
        ASSERT_TRUE(identity);
        // In the check below a mark's times become samples at 8 per unit: the redact mark 200..350
        // covers samples 1600..2800, while the plain mark 600..700 is left as recorded.
        ASSERT_TRUE(store.AddMark(*identity, 200, "card number", 350, MarkKind::Redact));
        ASSERT_TRUE(store.AddMark(*identity, 600, "heard fine", 700, MarkKind::Plain));
    }
    const Ran r = Run({"--redact-marks", "--redact-with", "silence", "--manifest", "-o", "out/p.wav", "in/P-0003.DAT"});
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::vector<std::int16_t> plain = SamplesOf(test::ReadFile(test::SamplePath("P-0003.DAT.pcm")), 0);
    const std::vector<std::int16_t> got = SamplesOf(test::ReadFile(Path("out/p.wav")), 44);
    ASSERT_EQ(got.size(), plain.size());
    // With silence as the fill, the redacted span is all zeros and every other sample equals the
    // reference; with no --clip the whole recording is exported.
    for (std::size_t at = 0; at < got.size(); ++at)
        ASSERT_EQ(got[at], at >= 1600 && at < 2800 ? 0 : plain[at]) << "at " << at;
    std::ifstream in(Path("out/p.wav.manifest.json"));
    const nlohmann::json m = nlohmann::json::parse(in);
    // Both marks are listed as notes, the plain one too, but only the redact mark's span shows as
    // redacted[0].
    ASSERT_EQ(m["notes"].size(), 2u);
    EXPECT_EQ(m["notes"][0]["note"], "card number");
    EXPECT_EQ(m["notes"][0]["kind"], "redact");
    EXPECT_EQ(m["redacted"][0]["fill"], "silence");
    EXPECT_EQ(m["redacted"][0]["end"]["sample"], 2800);
}

TEST_F(EvidenceCliTest, BadSpansAFullDiskAndAnUnwritableManifestLeaveNothingUnderTheFinalNames) {
    // exit is 2 for a refused request, 1 for a failure met while converting, and 128+SIGXFSZ for a
    // killed run. says is looked for in standard error, and an empty says matches any text.
    struct Case {
        std::vector<std::string> args;
        rlim_t limit;
        int exit;
        bool killed;
        const char* says;
    };
    const std::string in = "in/V-0002.DAT";
    // The two 6000-byte rows make the same request: one fails on the write and reports it, the
    // other is killed in the middle of the write.
    const std::vector<Case> cases = {
        {{"--clip", "1-0.5", "-o", "out/c.wav", in}, RLIM_INFINITY, 2, false, "ends before it starts"},
        {{"--clip", "1-x", "-o", "out/c.wav", in}, RLIM_INFINITY, 2, false, "--clip needs START-END"},
        {{"--clip", "0-9:00:00", "--manifest", "-o", "out/c.wav", in},
         RLIM_INFINITY,
         1,
         false,
         "ends after the recording"},
        {{"--redact", "0.1-0.3,0.2-0.4", "-o", "out/c.wav", in}, RLIM_INFINITY, 1, false, "overlap"},
        {{"--redact", "0.1-9:00:00", "-o", "out/c.flac", in}, RLIM_INFINITY, 1, false, "ends after the recording"},
        {{"--manifest", "-o", "-", in}, RLIM_INFINITY, 2, false, "not to standard output"},
        {{"--clip", "0-1", "--skip-existing", "-o", "out/c.wav", in}, RLIM_INFINITY, 2, false, "--skip-existing"},
        {{"--clip", "0-1.5", "--manifest", "-o", "out/c.wav", in}, 6000, 1, false, "cannot write out/c.wav"},
        {{"--clip", "0-1.5", "--manifest", "-o", "out/c.wav", in}, 6000, 128 + SIGXFSZ, true, ""},
    };
    for (const Case& c : cases) {
        // Every case has at least three words, so args[1] and args[2] exist.
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        const Ran r = Run(c.args, c.limit, c.killed);
        EXPECT_EQ(r.exit, c.exit) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // A temporary of a killed run may stay, under a name the next run removes; no final name.
        for (const std::string& left : Outputs())
            EXPECT_TRUE(left.find(".recconv-") != std::string::npos && left.ends_with(".tmp")) << left;
        for (const char* name : {"out/c.wav", "out/c.wav.manifest.json", "out/c.flac"})
            EXPECT_FALSE(fs::exists(Path(name))) << name;
        // Emptying out/ after each case keeps a temporary left by one row from being blamed on the
        // next.
        for (const std::string& name : Outputs())
            fs::remove(Path("out/") + name);
    }
    // The clip is whole but its manifest cannot take its name: the clip goes too.
    fs::create_directories(Path("out/c.wav.manifest.json"));
    const Ran r = Run({"--clip", "0-1", "--manifest", "-o", "out/c.wav", in});
    EXPECT_EQ(r.exit, 1) << r.err;
    EXPECT_FALSE(fs::exists(Path("out/c.wav")));
    // Outputs lists files only, so the blocking directory does not count.
    EXPECT_EQ(Outputs(), std::vector<std::string>{}) << "only the folder that was there";
}

}  // namespace
}  // namespace recplay

// recconv over whole archives, as a job runner drives it: compact outputs checked by independent
// decoders, shards under GNU parallel, manifests from find, reports after SIGKILL, resuming over
// broken outputs, and exit statuses a scheduler can act on. Real binaries in a fresh folder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

#include "../support/files.h"

namespace {

namespace fs = std::filesystem;
using recplay::test::Bytes;
using recplay::test::ReadFile;
using recplay::test::SamplePath;
using recplay::test::WriteFile;

struct Shell {
    int status = -1;  // exit status, or 128 + signal
    std::string out;  // standard output and standard error together
};

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "recconv-archive-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }
    std::string Path(const std::string& name) const { return folder_ + "/" + name; }

    // Runs `script` with bash in the test folder; $RECCONV and $SAMPLES are set.
    Shell Sh(const std::string& script) {
        WriteFile(Path(".script.sh"), Bytes(script.begin(), script.end()));
        const std::string command =
            "cd '" + folder_ + "' && RECCONV='" RECCONV_PATH "' SAMPLES='" RECPLAY_SAMPLES_DIR "' bash .script.sh 2>&1";
        Shell result;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr)
            return result;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            result.out.append(buffer, n);
        const int status = ::pclose(pipe);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return result;
    }

    // `count` recordings below `root`, spread over folders, of all three kinds and many lengths
    // (whole pieces of the bundled samples).
    void MakeTree(const std::string& root, int count) {
        const Bytes gsm = ReadFile(SamplePath("0001.DAT"));
        const Bytes oki = ReadFile(SamplePath("P-0003.DAT"));
        const Bytes ima = ReadFile(SamplePath("V-0002.DAT"));
        for (int i = 0; i < count; ++i) {
            const int kind = i % 3;
            const Bytes& source = kind == 0 ? gsm : kind == 1 ? oki : ima;
            const std::size_t piece = kind == 0 ? 34 : kind == 1 ? 80 : 256;
            const std::size_t pieces =
                1 + static_cast<std::size_t>(i * 7) % std::min<std::size_t>(source.size() / piece, 40);
            const std::string name = root + "/day" + std::to_string(i % 11) + "/line" + std::to_string(i % 3) + "/" +
                                     (kind == 0   ? ""
                                      : kind == 1 ? "P-"
                                                  : "V-") +
                                     std::to_string(1000 + i) + ".DAT";
            fs::create_directories(fs::path(Path(name)).parent_path());
            WriteFile(Path(name), Bytes(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(pieces * piece)));
        }
    }

    // Relative path -> bytes of every regular file below `below`.
    std::map<std::string, Bytes> Files(const std::string& below) const {
        std::map<std::string, Bytes> files;
        for (const auto& entry : fs::recursive_directory_iterator(Path(below)))
            if (entry.is_regular_file())
                files[fs::relative(entry.path(), Path(below)).string()] = ReadFile(entry.path().string());
        return files;
    }

    // input -> status for every line of a report, failing on a line that is not one JSON object.
    std::map<std::string, std::vector<std::string>> ReportOf(const std::string& report) {
        const Shell parsed =
            Sh("python3 -c 'import json,sys\n"
               "text = open(sys.argv[1], encoding=\"utf-8\").read()\n"
               "assert text == \"\" or text.endswith(\"\\n\"), \"last line cut\"\n"
               "for line in text.splitlines():\n"
               "    r = json.loads(line)\n"
               "    assert set(r) >= {\"input\",\"output\",\"format\",\"samples\",\"seconds\",\"status\",\"error\"}, "
               "line\n"
               "    print(r[\"status\"], r[\"input\"])' " +
               report);
        EXPECT_EQ(parsed.status, 0) << parsed.out;
        std::map<std::string, std::vector<std::string>> statuses;
        std::size_t at = 0;
        while (at < parsed.out.size()) {
            const auto end = parsed.out.find('\n', at);
            const std::string line = parsed.out.substr(at, end - at);
            const auto space = line.find(' ');
            statuses[line.substr(space + 1)].push_back(line.substr(0, space));
            at = end == std::string::npos ? parsed.out.size() : end + 1;
        }
        return statuses;
    }

    std::string folder_;
};

// Root mean square of 50 ms blocks of a WAV file's samples.
std::vector<double> Envelope(const Bytes& wav) {
    std::vector<double> rms;
    for (std::size_t at = 44; at + 800 <= wav.size(); at += 800) {
        double sum = 0;
        for (std::size_t i = at; i < at + 800; i += 2) {
            const auto s = static_cast<std::int16_t>(wav[i] | (wav[i + 1] << 8));
            sum += static_cast<double>(s) * s;
        }
        rms.push_back(std::sqrt(sum / 400));
    }
    return rms;
}

double Correlation(const std::vector<double>& a, const std::vector<double>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    double ma = 0, mb = 0, ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i)
        ma += a[i] / n, mb += b[i] / n;
    for (std::size_t i = 0; i < n; ++i) {
        ab += (a[i] - ma) * (b[i] - mb);
        aa += (a[i] - ma) * (a[i] - ma);
        bb += (b[i] - mb) * (b[i] - mb);
    }
    return ab / std::sqrt(aa * bb);
}

TEST_F(ArchiveTest, IndependentDecodersAgreeWithTheWav) {
    for (const std::string sample : {"0001", "P-0003", "V-0002"}) {
        SCOPED_TRACE(sample);
        const Shell run = Sh("set -e; cp \"$SAMPLES/" + sample +
                             ".DAT\" in.DAT\n"
                             "$RECCONV -q -o ref.wav in.DAT\n"
                             "$RECCONV -q --to flac -d out in.DAT && flac -s -d -f -o flac.wav out/in.flac\n"
                             "$RECCONV -q --to opus -d out in.DAT && opusdec --quiet --rate 8000 out/in.opus opus.wav\n"
                             "$RECCONV -q --to mp3 -d out in.DAT && mpg123 -q -w mp3.wav out/in.mp3\n");
        ASSERT_EQ(run.status, 0) << run.out;
        const Bytes wav = ReadFile(Path("ref.wav"));
        const Bytes flac = ReadFile(Path("flac.wav"));
        ASSERT_GT(wav.size(), 44u);
        ASSERT_GE(flac.size(), 44u);
        EXPECT_TRUE(std::equal(wav.begin() + 44, wav.end(), flac.begin() + 44, flac.end())) << "FLAC samples differ";
        for (const char* lossy : {"opus.wav", "mp3.wav"}) {
            const Bytes decoded = ReadFile(Path(lossy));
            // Both decoders trim the encoder's delay and padding: the same length to the sample.
            EXPECT_EQ(decoded.size(), wav.size()) << lossy;
            EXPECT_GT(Correlation(Envelope(wav), Envelope(decoded)), 0.9) << lossy;
        }
    }
}

TEST_F(ArchiveTest, ShardsCoverTheArchiveOnceAlsoUnderGnuParallel) {
    constexpr int kRecordings = 330;
    MakeTree("rec", kRecordings);
    const Shell full = Sh("$RECCONV -q --to flac -d full rec");
    ASSERT_EQ(full.status, 0) << full.out;
    const auto expected = Files("full");
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(kRecordings));

    const auto check = [&](const std::string& out, const std::string& report) {
        EXPECT_TRUE(Files(out) == expected) << out << " differs from a full run";
        const auto statuses = ReportOf(report);
        EXPECT_EQ(statuses.size(), static_cast<std::size_t>(kRecordings));
        for (const auto& [input, seen] : statuses)
            EXPECT_EQ(seen, std::vector<std::string>{"converted"}) << input << " in " << report;
    };
    for (const int n : {1, 3, 7}) {
        SCOPED_TRACE(n);
        const std::string out = "shards" + std::to_string(n);
        std::string script = "set -e\n";
        for (int k = 1; k <= n; ++k)
            script += "$RECCONV -q --to flac --shard " + std::to_string(k) + "/" + std::to_string(n) + " --report " +
                      out + ".jsonl -d " + out + " rec\n";
        const Shell run = Sh(script);
        ASSERT_EQ(run.status, 0) << run.out;
        check(out, out + ".jsonl");
    }
    const Shell parallel =
        Sh("parallel $RECCONV -q -j 1 --to flac --shard {}/4 --report parallel.jsonl -d parallel rec ::: 1 2 3 4");
    ASSERT_EQ(parallel.status, 0) << parallel.out;
    check("parallel", "parallel.jsonl");
}

TEST_F(ArchiveTest, ManifestFromFindPrint0MirrorsEachPath) {
    MakeTree("rec", 30);
    fs::copy_file(SamplePath("0001.DAT"), Path("rec/day1/two\nlines.DAT"));
    const Shell run =
        Sh("set -e; $RECCONV -q -d full rec\n"
           "find rec -name '*.DAT' -print0 | $RECCONV -q --files-from - -0 -d listed\n"
           "find rec -name '*.DAT' -print0 > list; $RECCONV -q --files-from list -0 --to flac -d flac\n");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(Files("listed/rec") == Files("full"));
    EXPECT_EQ(Files("flac/rec").size(), 31u);
    EXPECT_TRUE(fs::exists(Path("listed/rec/day1/two\nlines.wav")));
    // One path a line cannot carry the name with a line break: both halves are missing recordings.
    const Shell lines = Sh("find rec -name '*.DAT' | $RECCONV -q --files-from - -d lines");
    EXPECT_EQ(lines.status, 1) << lines.out;
    EXPECT_EQ(Files("lines/rec").size(), 30u);
}

TEST_F(ArchiveTest, ReportOfAKilledRunHoldsWholeLinesAndNoTemporaryIsLeft) {
    // 200 one-minute recordings: long enough to be killed half way.
    const Bytes sample = ReadFile(SamplePath("0001.DAT"));
    Bytes minute;
    while (minute.size() < 3000 * 34)
        minute.insert(minute.end(), sample.begin(),
                      sample.begin() + static_cast<std::ptrdiff_t>(sample.size() / 34 * 34));
    minute.resize(3000 * 34);
    for (int i = 0; i < 200; ++i) {
        fs::create_directories(Path("rec/" + std::to_string(i % 4)));
        WriteFile(Path("rec/" + std::to_string(i % 4) + "/" + std::to_string(i) + ".DAT"), minute);
    }
    const Shell run =
        Sh("$RECCONV -q -j 2 --to flac --report report.jsonl -d out rec & pid=$!\n"
           "for i in $(seq 2000); do [ \"$(wc -l < report.jsonl 2>/dev/null || echo 0)\" -ge 10 ] && break;"
           " sleep 0.005; done\n"
           "kill -KILL $pid; wait $pid; echo \"status $?\"\n");
    EXPECT_NE(run.out.find("status 137"), std::string::npos) << run.out;
    const auto statuses = ReportOf(Path("report.jsonl"));
    EXPECT_GE(statuses.size(), 10u);
    EXPECT_LT(statuses.size(), 200u) << "the run ended before it was killed";
    std::size_t outputs = 0;
    for (const auto& entry : fs::recursive_directory_iterator(Path("out"))) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
        outputs += entry.is_regular_file() ? 1 : 0;
    }
    EXPECT_GE(outputs, statuses.size());  // each reported output is there; a few more may have landed
    const Shell resumed =
        Sh("$RECCONV -q --to flac --skip-existing --report report.jsonl -d out rec && flac -s -t out/*/*.flac");
    EXPECT_EQ(resumed.status, 0) << resumed.out;
    EXPECT_EQ(Files("out").size(), 200u);
}

TEST_F(ArchiveTest, SkipExistingKeepsOnlyWholeOutputs) {
    struct Case {
        const char* name;
        const char* format;
        const char* prepare;  // shell, run in the folder after a first full conversion to `out`
        const char* status;   // in the report of the resumed run
        bool replaced;        // the output now holds the conversion
    };
    const Case cases[] = {
        {"whole wav", "wav", "", "skipped", false},
        {"empty wav", "wav", ": > out/in.wav", "converted", true},
        {"truncated wav", "wav", "truncate -s -100 out/in.wav", "converted", true},
        {"header only", "wav", "truncate -s 44 out/in.wav", "converted", true},
        {"folder", "wav", "rm out/in.wav; mkdir out/in.wav", "failed", false},
        {"whole flac", "flac", "", "skipped", false},
        {"empty flac", "flac", ": > out/in.flac", "converted", true},
        {"truncated flac", "flac", "truncate -s -100 out/in.flac", "converted", true},
        {"a wav named flac", "flac", "cp ref.wav out/in.flac", "converted", true},
        {"truncated opus", "opus", "truncate -s -300 out/in.opus", "converted", true},
        {"truncated mp3", "mp3", "truncate -s -300 out/in.mp3", "converted", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string format = c.format;
        const std::string output = "out/in." + format;
        const Shell run =
            Sh("rm -rf out first report.jsonl; cp \"$SAMPLES/0001.DAT\" in.DAT; $RECCONV -q -o ref.wav in.DAT\n"
               "$RECCONV -q --to " +
               format + " -d out in.DAT && cp -r out first\n" + c.prepare +
               "\ntouch -d '2000-01-01' out/in.* 2>/dev/null\n"
               "$RECCONV -q --to " +
               format + " --skip-existing --report report.jsonl -d out in.DAT; echo \"status $?\"\n");
        const auto statuses = ReportOf(Path("report.jsonl"));
        ASSERT_EQ(statuses.size(), 1u) << run.out;
        EXPECT_EQ(statuses.begin()->second, std::vector<std::string>{c.status}) << run.out;
        EXPECT_NE(run.out.find(std::string("status ") + (std::string(c.status) == "failed" ? "1" : "0")),
                  std::string::npos)
            << run.out;
        if (std::string(c.status) == "failed")
            continue;
        const bool touched =
            fs::last_write_time(Path(output)) > fs::file_time_type::clock::now() - std::chrono::hours(1);
        EXPECT_EQ(touched, c.replaced);
        if (format == "wav" || format == "flac") {
            EXPECT_TRUE(ReadFile(Path(output)) == ReadFile(Path("first/in." + format)));
        }
    }
}

TEST_F(ArchiveTest, ExitStatusTellsRetryableFromBadInput) {
    const Shell run =
        Sh("cp \"$SAMPLES/0001.DAT\" in.DAT; printf 'x' > short.DAT; mkdir -p ro; : > blocker\n"
           "$RECCONV -q -o out.wav in.DAT; echo \"ok $?\"\n"
           "$RECCONV -q -o out.wav missing.DAT; echo \"bad input $?\"\n"
           "$RECCONV -q --to flac -o out.flac short.DAT; echo \"no audio $?\"\n"
           "$RECCONV -q -o /dev/full in.DAT; echo \"disk full $?\"\n"
           "$RECCONV -q --to flac -o /dev/full in.DAT; echo \"disk full flac $?\"\n"
           "$RECCONV -q -d blocker/sub in.DAT; echo \"not writable $?\"\n"
           "$RECCONV -q -d blocker/sub in.DAT missing.DAT; echo \"both $?\"\n"
           "$RECCONV -q --to ogg in.DAT; echo \"usage $?\"\n"
           "$RECCONV -q --shard 5/4 in.DAT; echo \"shard $?\"\n"
           "$RECCONV -q --shard auto/4 in.DAT; echo \"no runner $?\"\n"
           "JOB_COMPLETION_INDEX=0 $RECCONV -q --shard auto/4 -d k8s in.DAT; echo \"runner $?\"\n");
    for (const char* expected : {"ok 0", "bad input 1", "no audio 1", "disk full 3", "disk full flac 3",
                                 "not writable 3", "both 3", "usage 2", "shard 2", "no runner 2", "runner 0"})
        EXPECT_NE(run.out.find(std::string(expected) + "\n"), std::string::npos) << expected << "\n" << run.out;
}

TEST_F(ArchiveTest, OutputsKeepTheRecordingsPermissionBits) {
    const Shell run =
        Sh("set -e; umask 022; cp \"$SAMPLES/0001.DAT\" private.DAT; cp private.DAT open.DAT\n"
           "chmod 600 private.DAT; chmod 644 open.DAT\n"
           "$RECCONV -q -d wav private.DAT open.DAT; $RECCONV -q --to opus -d opus private.DAT open.DAT\n"
           "stat -c '%n %a' wav/* opus/*\n");
    ASSERT_EQ(run.status, 0) << run.out;
    for (const char* line : {"wav/private.wav 600", "wav/open.wav 644", "opus/private.opus 600", "opus/open.opus 644"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
}

TEST_F(ArchiveTest, SigquitStopsLikeSigint) {
    const Bytes sample = ReadFile(SamplePath("0001.DAT"));
    Bytes hour;
    while (hour.size() < 180000 * 34)
        hour.insert(hour.end(), sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(sample.size() / 34 * 34));
    WriteFile(Path("hour.DAT"), hour);
    for (const char* signal : {"INT", "QUIT"}) {
        SCOPED_TRACE(signal);
        const Shell run =
            Sh(std::string("rm -rf out; $RECCONV -q --to opus -d out hour.DAT & pid=$!; sleep 0.3; kill -") + signal +
               " $pid; wait $pid; echo \"status $?\"; ls -A out\n");
        EXPECT_NE(run.out.find(std::string("status ") + (std::string(signal) == "INT" ? "130" : "131")),
                  std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find(".tmp"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("hour.opus"), std::string::npos) << run.out;
    }
}

// A recording cut short while it is converted (a call being replaced, a copy still running) is the
// same failure whether the output is a file, which could be patched, or a pipe, which could not.
TEST_F(ArchiveTest, RecordingThatChangesSizeMeanwhileFailsAlikeOnAFileAndOnAPipe) {
    for (const std::string output : {"-o out.wav", "-o - > out.pipe", "--to flac -o out.flac"}) {
        SCOPED_TRACE(output);
        const Shell run =
            Sh("rm -f out.*; truncate -s 0 P-long.DAT; truncate -s 64M P-long.DAT\n"
               "$RECCONV -q " +
               output +
               " P-long.DAT & pid=$!\n"
               // Cut once the converter is reading the recording (its size taken), whatever the load.
               "for i in $(seq 2000); do\n"
               "  for fd in /proc/$pid/fd/*; do\n"
               "    case $(readlink \"$fd\") in */P-long.DAT)\n"
               "      grep -q '^pos:[[:space:]]*[1-9]' /proc/$pid/fdinfo/${fd##*/} && break 2;; esac\n"
               "  done 2>/dev/null\n"
               "  kill -0 $pid 2>/dev/null || break; sleep 0.01\n"
               "done\n"
               "truncate -s 16M P-long.DAT; wait $pid; echo \"status $?\"; ls\n");
        if (run.out.find("status 0") != std::string::npos)
            GTEST_SKIP() << "the conversion finished before the recording was cut";
        EXPECT_NE(run.out.find("status 3"), std::string::npos) << run.out;
        // At its end: what was read by then, which is the cut size or, read ahead before the cut, a little more.
        std::smatch said;
        ASSERT_TRUE(std::regex_search(run.out, said,
                                      std::regex("P-long\\.DAT: the recording changed size while it was converted "
                                                 "\\(134217600 samples when it began, ([0-9]+) at its end\\)")))
            << run.out;
        EXPECT_GE(std::stoll(said[1].str()), 33554400) << run.out;
        EXPECT_LT(std::stoll(said[1].str()), 134217600) << run.out;
        EXPECT_EQ(run.out.find("out.wav"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("out.flac"), std::string::npos) << run.out;
    }
}

TEST_F(ArchiveTest, HelpStatesFormatsBitRatesAndExitStatuses) {
    const Shell help = Sh("$RECCONV --help");
    ASSERT_EQ(help.status, 0);
    for (const char* text : {"--to", "12 kbit/s", "24 kbit/s", "--files-from", "--shard", "auto/N", "--report",
                             "JOB_COMPLETION_INDEX", "SLURM_ARRAY_TASK_ID", "3 when"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

}  // namespace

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

#include "tests/support/files.h"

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

// 3 only for what another try may cure (a full disk); a path that can never be written (a folder
// that is a file, a name too long for the file system) fails as 1.
TEST_F(ArchiveTest, ExitStatusTellsRetryableFromBadInput) {
    const std::string longName = "P-" + std::string(249, 'x');  // 255 bytes with .wav, 256 with .flac
    const Shell run =
        Sh("cp \"$SAMPLES/0001.DAT\" in.DAT; printf 'x' > short.DAT; : > blocker\n"
           "cp \"$SAMPLES/P-0003.DAT\" " +
           longName +
           ".DAT\n"
           "$RECCONV -q -o out.wav in.DAT; echo \"ok $?\"\n"
           "$RECCONV -q -o out.wav missing.DAT; echo \"bad input $?\"\n"
           "$RECCONV -q --to flac -o out.flac short.DAT; echo \"no audio $?\"\n"
           "for k in wav flac opus mp3; do $RECCONV -q --to $k -o /dev/full in.DAT 2> full.err; s=$?;"
           " grep -q 'cannot write /dev/full: No space left on device$' full.err && echo \"disk full $k $s\"; done\n"
           "$RECCONV -q -d blocker/sub in.DAT; echo \"not a folder $?\"\n"
           "$RECCONV -q -d blocker in.DAT; echo \"a file as -d $?\"\n"
           "$RECCONV -q -d blocker/sub in.DAT missing.DAT; echo \"both $?\"\n"
           "$RECCONV -q -d long " +
           longName +
           ".DAT; echo \"long wav $?\"\n"
           "$RECCONV -q -d long --to flac " +
           longName +
           ".DAT; echo \"long flac $?\"\n"
           "$RECCONV -q --to ogg in.DAT; echo \"usage $?\"\n"
           "$RECCONV -q --to opus -o x.mp3 in.DAT; echo \"contradiction $?\"\n"
           "$RECCONV -q --shard 5/4 in.DAT; echo \"shard $?\"\n"
           "$RECCONV -q --shard auto/4 in.DAT; echo \"no runner $?\"\n"
           "JOB_COMPLETION_INDEX=0 $RECCONV -q --shard auto/4 -d k8s in.DAT; echo \"runner $?\"\n");
    for (const char* expected :
         {"ok 0", "bad input 1", "no audio 1", "disk full wav 3", "disk full flac 3", "disk full opus 3",
          "disk full mp3 3", "not a folder 1", "a file as -d 1", "both 1", "long wav 0", "long flac 1", "usage 2",
          "contradiction 2", "shard 2", "no runner 2", "runner 0"})
        EXPECT_NE(run.out.find(std::string(expected) + "\n"), std::string::npos) << expected << "\n" << run.out;
    EXPECT_NE(run.out.find("File name too long"), std::string::npos) << run.out;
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

TEST_F(ArchiveTest, EveryTerminationSignalStopsWithOneLineAndItsStatus) {
    const Bytes sample = ReadFile(SamplePath("0001.DAT"));
    Bytes hour;
    while (hour.size() < 180000 * 34)
        hour.insert(hour.end(), sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(sample.size() / 34 * 34));
    WriteFile(Path("hour.DAT"), hour);
    const struct {
        const char* signal;
        const char* status;
        const char* line;
    } cases[] = {
        {"INT", "status 130", "recconv: interrupted (SIGINT); outputs in flight removed\n"},
        {"QUIT", "status 131", "recconv: quit (SIGQUIT); outputs in flight removed\n"},
        {"HUP", "status 129", "recconv: hung up (SIGHUP); outputs in flight removed\n"},
        {"TERM", "status 143", "recconv: terminated (SIGTERM); outputs in flight removed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        const Shell run =
            // The signal comes once the output in flight is open (the handlers are in place by then).
            Sh(std::string("rm -rf out; $RECCONV -q --to opus -d out hour.DAT & pid=$!\n"
                           "for i in $(seq 3000); do ls -l /proc/$pid/fd 2>/dev/null | grep -q /out/ && break; "
                           "sleep 0.01; done; kill -") +
               c.signal + " $pid; wait $pid; echo \"status $?\"; ls -A out\n");
        if (run.out.find("status 0") != std::string::npos)
            continue;  // finished before the signal came
        EXPECT_NE(run.out.find(c.status), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find(c.line), 0u) << "one line, before anything else:\n" << run.out;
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

// An archive as an operator meets it, with bad entries: nothing is skipped or replaced without a
// word. Each case runs a shell script in a fresh folder holding rec/2019/03/G-1.DAT and
// rec/2020/03/G-1.DAT ($REC makes it); `checks` print what a case must show, one line each.
TEST_F(ArchiveTest, BadArchiveEntriesAreToldNotSkipped) {
    struct Case {
        const char* label;
        const char* script;
        std::vector<const char*> expected;  // lines (or parts of lines) of the script's output
    };
    const Case cases[] = {
        {"a linked year folder is followed",
         "mkdir -p disk2; mv rec/2020 disk2/; ln -s ../disk2/2020 rec/2020\n"
         "$RECCONV -q -d out rec; echo \"status $?\"; ls out/2020/03",
         {"status 0", "G-1.wav"}},
        {"a loop of links is told once and not followed",
         "ln -s .. rec/2019/up; $RECCONV -q -d out rec; echo \"status $?\"; find out -name '*.wav' | sort",
         {"recconv: rec/2019/up: a link back to rec (a loop); not followed", "status 1", "out/2019/03/G-1.wav",
          "out/2020/03/G-1.wav"}},
        {"a dangling link named as a recording is told",
         "ln -s nowhere.DAT rec/2019/G-2.DAT; $RECCONV -q -d out rec; echo \"status $?\"",
         {"recconv: rec/2019/G-2.DAT: a symbolic link to nothing (No such file or directory)", "status 1"}},
        {"several folders under -d keep their names, one folder mirrors into it",
         "$RECCONV -q -d two rec/2019 rec/2020/; echo \"status $?\"; $RECCONV -q -d one rec/2019\n"
         "find two one -name '*.wav' | sort",
         {"status 0", "one/03/G-1.wav", "two/2019/03/G-1.wav", "two/2020/03/G-1.wav"}},
        {"a folder in a list is searched and mirrored like its recordings",
         "printf 'rec/2019\\nrec/2019/03/G-1.DAT\\n' | $RECCONV -q --files-from - -d listed; echo \"status $?\"\n"
         "find listed -type f",
         {"status 0", "listed/rec/2019/03/G-1.wav"}},
        {"a list with CRLF line ends is read",
         "printf 'rec/2019/03/G-1.DAT\\r\\nrec/2020/03/G-1.DAT\\r\\n' > crlf.list\n"
         "$RECCONV -q --files-from crlf.list -d crlf; echo \"status $?\"; find crlf -type f | sort",
         {"status 0", "crlf/rec/2019/03/G-1.wav", "crlf/rec/2020/03/G-1.wav"}},
        {"an empty list is told",
         ": > empty.list; $RECCONV --files-from empty.list -d e; echo \"status $?\"",
         {"recconv: empty.list: lists no recording", "status 0"}},
        {"output folders take the modes of the folders they mirror",
         "umask 022; chmod 700 rec/2019 rec/2019/03; chmod 750 rec/2020\n"
         "$RECCONV -q -d perm rec/2019 rec/2020; stat -c '%n %a' perm/2019 perm/2019/03 perm/2020 perm/2020/03",
         {"perm/2019 700", "perm/2019/03 700", "perm/2020 750", "perm/2020/03 755"}},
        {"a listing problem belongs to one shard",
         "ln -s nowhere.DAT rec/2020/G-2.DAT\n"
         "for k in 1 2 3 4; do $RECCONV -q --shard $k/4 --report shards.jsonl -d out rec 2>/dev/null;"
         " echo \"shard $k: $?\"; done | sort -k3 | uniq -c -f2 | sed 's/^ *//'\n"
         "grep -c G-2.DAT shards.jsonl",
         {"3 shard", ": 0", "1 shard", ": 1", "\n1\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Shell run =
            Sh("rm -rf rec out* one two listed crlf e perm disk2 *.list shards.jsonl\n"
               "for y in 2019 2020; do mkdir -p rec/$y/03; cp \"$SAMPLES/0001.DAT\" rec/$y/03/G-1.DAT; "
               "done\n" +
               std::string(c.script) + "\n");
        for (const char* expected : c.expected)
            EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
    }
}

// Two recordings whose output names differ only in case, on a FAT file system (mounted through
// FUSE, as a vfat USB disk or an SMB share behaves): the second is refused, not written over the
// first.
TEST_F(ArchiveTest, AnOutputOfThisRunIsNeverReplacedOnAFileSystemThatFoldsCase) {
    const Shell mount =
        Sh("mkdir -p fat; truncate -s 8M fat.img && mkfs.vfat fat.img >/dev/null 2>&1 &&"
           " fusefat -o rw+ fat.img fat >/dev/null 2>&1 && echo mounted");
    if (mount.out.find("mounted") == std::string::npos)
        GTEST_SKIP() << "no FAT file system can be mounted here (fusefat, /dev/fuse): " << mount.out;
    const Shell run =
        Sh("mkdir rec; cp \"$SAMPLES/0001.DAT\" rec/G-Call.DAT; cp \"$SAMPLES/0001.DAT\" rec/G-call.DAT\n"
           "printf x >> rec/G-call.DAT\n"
           "$RECCONV -q -j 2 --report r.jsonl -d fat/out rec; echo \"status $?\"; ls fat/out; "
           "grep -c '\"status\": \"converted\"' r.jsonl\n"
           "fusermount -u fat");
    // With two at a time either may come first; the other is refused.
    EXPECT_NE(run.out.find("same output as rec/G-"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("status 1"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n1\n"), std::string::npos) << "one converted:\n" << run.out;
}

// The report survives the run: each line is flushed to disk before the run ends (and every few
// seconds on the way), the folder that holds a new report too.
TEST_F(ArchiveTest, TheReportIsFlushedToDiskBeforeTheRunEnds) {
    if (Sh("strace -V").status != 0)
        GTEST_SKIP() << "strace is missing";
    const Shell run =
        Sh("cp \"$SAMPLES/0001.DAT\" in.DAT\n"
           // LeakSanitizer (in the sanitizer build) cannot run under ptrace; the leak
           // checks are the other tests' business.
           "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
           // A file per thread (-ff): in one shared file a call that another thread's
           // interrupts is split into "unfinished" and "resumed" halves. strace pads a
           // short call out to a column before its result.
           "strace -ff -y -e trace=fsync,fdatasync -o trace $RECCONV -q --report r.jsonl -d out in.DAT\n"
           "echo \"status $?\"; cat trace.* > trace.txt; grep -cE 'r\\.jsonl>\\) *= 0$' trace.txt; "
           "tail -n 1 trace.txt");
    EXPECT_NE(run.out.find("status 0\n1\n"), std::string::npos) << run.out;
}

// The same rule for empty and garbage recordings whatever the output kind: no audio fails, bytes
// that do not look like their encoding convert with a warning (or fail with --strict), and bytes
// after the last whole record are told in the report.
TEST_F(ArchiveTest, EmptyGarbageAndCutRecordingsAlikeForEveryKind) {
    for (const std::string kind : {"wav", "flac", "opus", "mp3"}) {
        SCOPED_TRACE(kind);
        const Shell run =
            Sh("rm -rf out r.jsonl; : > G-empty.DAT; head -c 100000 \"$RECCONV\" > SETTINGS.DAT\n"
               "head -c 3420 \"$SAMPLES/0001.DAT\" > G-cut.DAT\n"
               "$RECCONV -q --to " +
               kind +
               " --report r.jsonl -d out G-empty.DAT; echo \"empty $?\"\n"
               "$RECCONV -q --to " +
               kind +
               " --report r.jsonl -d out SETTINGS.DAT; echo \"garbage $?\"\n"
               "$RECCONV -q --strict --to " +
               kind +
               " -d strict SETTINGS.DAT; echo \"strict $?\"\n"
               "$RECCONV -q --to " +
               kind +
               " --report r.jsonl -d out G-cut.DAT; echo \"cut $?\"\n"
               "ls out strict 2>&1; cat r.jsonl; test -e out/G-empty." +
               kind + " || echo 'no empty output'");
        for (const std::string& expected : std::vector<std::string>{
                 "recconv: G-empty.DAT: no audio", "empty 1",
                 "recconv: SETTINGS.DAT: warning: does not look like its "
                 "encoding",
                 "garbage 0", "not converted (--strict)", "strict 1", "cut 0", "SETTINGS." + kind, "G-cut." + kind,
                 "\"warning\": \"20 bytes after the last whole record left over\""})
            EXPECT_NE(run.out.find(expected), std::string::npos) << expected << "\n" << run.out;
        EXPECT_NE(run.out.find("no empty output"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("\"input\": \"SETTINGS.DAT\", \"output\": \"out/SETTINGS." + kind), std::string::npos);
    }
}

// A retried shard appends a second line for the recordings it failed before; the docs' one-liner
// (taken from docs/scaling.md as written) tells only those whose last line failed.
TEST_F(ArchiveTest, TheLastLineForAnInputWinsInTheDocsOneLiner) {
    std::string oneLiner;
    {
        const Bytes doc = ReadFile(std::string(RECPLAY_SOURCE_DIR) + "/docs/scaling.md");
        const std::string text(doc.begin(), doc.end());
        const auto at = text.find("cat reports/*.jsonl | python3");
        ASSERT_NE(at, std::string::npos) << "the one-liner is gone from docs/scaling.md";
        oneLiner = text.substr(at, text.find("\n```", at) - at);
    }
    const Shell run =
        Sh("mkdir -p rec reports; cp \"$SAMPLES/0001.DAT\" rec/G-1.DAT; cp \"$SAMPLES/0001.DAT\" "
           "rec/G-2.DAT; : > rec/G-3.DAT; : > blocker\n"
           "$RECCONV -q --report reports/shard-1.jsonl -d blocker rec 2>/dev/null\n"
           "rm blocker; $RECCONV -q --report reports/shard-1.jsonl -d blocker rec 2>/dev/null\n"
           "echo \"lines $(wc -l < reports/shard-1.jsonl)\"\n" +
           oneLiner);
    EXPECT_NE(run.out.find("lines 6\n"), std::string::npos) << "three lines an attempt:\n" << run.out;
    EXPECT_NE(run.out.find("rec/G-3.DAT no audio"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("rec/G-1.DAT"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("rec/G-2.DAT"), std::string::npos) << run.out;
}

// The scheduler recipes of docs/ as written: the Slurm array script run task by task with srun and
// sleep stood in (no Slurm here), and the Kubernetes Job read with Python's yaml.
TEST_F(ArchiveTest, SchedulerRecipesHoldTogether) {
    MakeTree("archive", 60);
    const Shell slurm =
        Sh("mkdir stubs; printf '#!/bin/sh\nexec \"$@\"\n' > stubs/srun; printf '#!/bin/sh\n' > stubs/sleep\n"
           "ln -s \"$RECCONV\" stubs/recconv; chmod +x stubs/*\n"
           "for id in $(seq 0 2 30); do PATH=\"$PWD/stubs:$PATH\" SLURM_ARRAY_TASK_ID=$id SLURM_ARRAY_TASK_MIN=0 "
           "SLURM_ARRAY_TASK_STEP=2 SLURM_CPUS_PER_TASK=1 bash '" RECPLAY_SOURCE_DIR
           "/docs/slurm/recconv.sbatch' "
           "archive flac || echo \"task $id failed\"; done\n"
           "find flac -name '*.flac' | wc -l; cat flac-reports/*.jsonl | wc -l; ls flac-reports | wc -l\n");
    EXPECT_EQ(slurm.out, "60\n60\n16\n");
    const Shell k8s =
        Sh("python3 -c 'import yaml,sys\n"
           "job = yaml.safe_load(open(sys.argv[1]))\n"
           "spec = job[\"spec\"]\n"
           "assert job[\"apiVersion\"] == \"batch/v1\" and job[\"kind\"] == \"Job\"\n"
           "assert spec[\"completionMode\"] == \"Indexed\" and spec[\"maxFailedIndexes\"] == spec[\"completions\"]\n"
           "args = \" \".join(spec[\"template\"][\"spec\"][\"containers\"][0][\"args\"])\n"
           "assert \"--shard auto/%d\" % spec[\"completions\"] in args, args\n"
           "rules = spec[\"podFailurePolicy\"][\"rules\"]\n"
           "assert rules[0][\"action\"] == \"FailIndex\" and rules[0][\"onExitCodes\"][\"values\"] == [1, 2]\n"
           "print(\"ok\")' '" RECPLAY_SOURCE_DIR "/docs/k8s/recconv-job.yaml'");
    EXPECT_EQ(k8s.out, "ok\n");
}

TEST_F(ArchiveTest, HelpStatesFormatsBitRatesAndExitStatuses) {
    const Shell help = Sh("$RECCONV --help");
    ASSERT_EQ(help.status, 0);
    for (const char* text : {"--to", "12 kbit/s", "24 kbit/s", "--files-from", "--shard", "auto/N", "--report",
                             "JOB_COMPLETION_INDEX", "SLURM_ARRAY_TASK_ID", "3 when", "129", "--from", "--strict"})
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
}

}  // namespace

// The goal of streaming: an archive passed through pipes one call at a time, as
// `rclone cat ... | recconv ... | rclone rcat ...` does, gives the very files a conversion of the
// folder gives.
TEST_F(ArchiveTest, AThousandCallsStreamedThroughPipesEqualFileToFileConversion) {
    const Bytes sample = ReadFile(SamplePath("0001.DAT"));
    fs::create_directories(Path("calls"));
    for (int i = 0; i < 1000; ++i) {
        const std::size_t records = 1 + static_cast<std::size_t>(i * 37) % (sample.size() / 34);
        WriteFile(Path("calls/" + std::to_string(10000 + i) + ".DAT"),
                  Bytes(sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(records * 34)));
    }
    const Shell run =
        Sh("set -e; $RECCONV -q -d files calls; mkdir streamed\n"
           "export RECCONV; cd calls; ls | xargs -P 2 -I{} sh -c "
           "'cat {} | \"$RECCONV\" --from gsm - | cat > ../streamed/$(basename {} .DAT).wav'\n");
    ASSERT_EQ(run.status, 0) << run.out;
    const auto files = Files("files");
    ASSERT_EQ(files.size(), 1000u);
    EXPECT_TRUE(Files("streamed") == files);
}

// Every kind reaches a pipe as the same bytes a file holds (FLAC and MP3 through a private
// temporary, since their headers are completed at the end), whether the recording comes from a
// pipe, a redirected file or a path, and --name chooses the decoder as a file name does.
TEST_F(ArchiveTest, EveryKindOnAPipeHoldsTheBytesOfTheFile) {
    for (const char* kind : {"wav", "flac", "opus", "mp3"}) {
        for (const char* sample : {"0001", "P-0003", "V-0002"}) {
            SCOPED_TRACE(std::string(kind) + " " + sample);
            const std::string k = kind, s = sample;
            const Shell run = Sh("set -e; $RECCONV -q --to " + k + " -o file." + k + " \"$SAMPLES/" + s +
                                 ".DAT\"\n"
                                 "cat \"$SAMPLES/" +
                                 s + ".DAT\" | $RECCONV -q --to " + k + " --name " + s + ".DAT - | cat > piped." + k +
                                 "\n"
                                 "$RECCONV -q --to " +
                                 k + " --name " + s + ".DAT - < \"$SAMPLES/" + s + ".DAT\" | cat > redirected." + k +
                                 "\n"
                                 "$RECCONV -q --to " +
                                 k + " -o - \"$SAMPLES/" + s + ".DAT\" | cat > out." + k + "\n");
            ASSERT_EQ(run.status, 0) << run.out;
            const Bytes file = ReadFile(Path("file." + k));
            ASSERT_GT(file.size(), 100u);
            EXPECT_TRUE(ReadFile(Path("piped." + k)) == file);
            EXPECT_TRUE(ReadFile(Path("redirected." + k)) == file);
            EXPECT_TRUE(ReadFile(Path("out." + k)) == file);
        }
    }
    // The same recording twice gives the same Opus bytes; another complexity other bytes of the
    // same length in samples.
    const Shell opus =
        Sh("set -e; for c in 0 10; do $RECCONV -q --to opus --opus-complexity $c -o c$c.opus "
           "\"$SAMPLES/0001.DAT\"; opusdec --quiet --rate 8000 c$c.opus c$c.wav; done\n"
           "$RECCONV -q --to opus --opus-complexity 0 -o again.opus \"$SAMPLES/0001.DAT\"\n");
    ASSERT_EQ(opus.status, 0) << opus.out;
    EXPECT_TRUE(ReadFile(Path("again.opus")) == ReadFile(Path("c0.opus")));
    EXPECT_FALSE(ReadFile(Path("c10.opus")) == ReadFile(Path("c0.opus")));
    EXPECT_EQ(ReadFile(Path("c0.wav")).size(), ReadFile(Path("c10.wav")).size());
    EXPECT_EQ(ReadFile(Path("c0.wav")).size(), ReadFile(SamplePath("0001.DAT.pcm")).size() + 44);
}

// --skip-done resumes from the report alone: a finished recording is skipped without a single
// system call on the output folder (strace), and only what changed, failed or was asked for
// otherwise is converted again.
TEST_F(ArchiveTest, SkipDoneTrustsTheReportAndNeverTouchesAnOutput) {
    MakeTree("rec", 60);
    const Shell first = Sh("$RECCONV -q --to flac --report r.jsonl -d out rec");
    ASSERT_EQ(first.status, 0) << first.out;
    const Shell again =
        // LeakSanitizer cannot run under ptrace; the sanitizer build's other runs keep it.
        Sh("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
           "strace -f -qq -e trace=%file,%desc -o trace.txt $RECCONV -q --to flac --report r.jsonl --skip-done r.jsonl "
           "-d out rec && grep -cE '\\((AT_FDCWD, )?\"(\\./)?out[/\"]' trace.txt; true");
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(again.out, "0\n") << "the output folder was looked at";
    {
        const auto statuses = ReportOf(Path("r.jsonl"));
        ASSERT_EQ(statuses.size(), 60u);
        for (const auto& [input, seen] : statuses)
            EXPECT_EQ(seen, (std::vector<std::string>{"converted", "skipped"})) << input;
    }
    // What must be done again: a recording whose bytes changed (same size), one whose last line
    // failed, one never converted, and every recording once the options change.
    const Shell changes =
        Sh("set -e; f=$(ls rec/day1/line1/*.DAT | head -1); printf '\\x01' | dd of=$f bs=1 seek=5 conv=notrunc "
           "status=none; echo $f\n"
           "g=$(ls rec/day2/line2/*.DAT | head -1); printf '{\"input\": \"%s\", \"status\": \"failed\", "
           "\"time\": \"9999\"}\\n' $g >> r.jsonl; echo $g\n"
           "cp \"$SAMPLES/0001.DAT\" rec/new.DAT\n"
           "$RECCONV -q --to flac --report r2.jsonl --skip-done r.jsonl -d out rec\n");
    ASSERT_EQ(changes.status, 0) << changes.out;
    const std::string changed = changes.out.substr(0, changes.out.find('\n'));
    const std::string failed =
        changes.out.substr(changed.size() + 1, changes.out.find('\n', changed.size() + 1) - changed.size() - 1);
    const auto second = ReportOf(Path("r2.jsonl"));
    ASSERT_EQ(second.size(), 61u);
    for (const auto& [input, seen] : second) {
        const bool redo = input == changed || input == failed || input == "rec/new.DAT";
        EXPECT_EQ(seen, std::vector<std::string>{redo ? "converted" : "skipped"}) << input;
    }
    EXPECT_TRUE(Files("out").size() == 61u);
    const Shell otherOptions =
        Sh("$RECCONV -q --to opus --report r3.jsonl --skip-done r.jsonl --skip-done r2.jsonl "
           "-d out rec");
    ASSERT_EQ(otherOptions.status, 0) << otherOptions.out;
    for (const auto& [input, seen] : ReportOf(Path("r3.jsonl")))
        EXPECT_EQ(seen, std::vector<std::string>{"converted"}) << input;
    // The digests in the report are those of the files.
    const Shell digests =
        Sh("python3 -c 'import json,hashlib\n"
           "for l in open(\"r2.jsonl\"):\n"
           "    r = json.loads(l)\n"
           "    assert r[\"inputSha256\"] == hashlib.sha256(open(r[\"input\"], \"rb\").read()).hexdigest(), l\n"
           "    assert r[\"outputSha256\"] == hashlib.sha256(open(r[\"output\"], \"rb\").read()).hexdigest(), l\n"
           "    assert r[\"options\"].startswith(\"to=flac decoder=\"), l\n'");
    EXPECT_EQ(digests.status, 0) << digests.out;
}

// --tar: the members extract, with recconv and with GNU tar, to the very files a loose conversion
// writes; the index points at each member's bytes; a shard killed while it writes leaves no tar.
TEST_F(ArchiveTest, TarShardsHoldTheLooseOutputsAndAppearOnlyWhole) {
    MakeTree("rec", 40);
    fs::create_directories(Path("rec/day1/" + std::string(120, 'n')));
    fs::copy_file(SamplePath("0001.DAT"), Path("rec/day1/" + std::string(120, 'n') + "/long.DAT"));
    const Shell run =
        Sh("set -e; $RECCONV -q --to flac -d loose rec\n"
           "for k in 1 2 3; do $RECCONV -q -j 2 --to flac --shard $k/3 --tar shards/$k.tar "
           "--report tar.jsonl rec; done\n"
           "mkdir gnu; for k in 1 2 3; do tar -xf shards/$k.tar -C gnu; done\n"
           "for k in 1 2 3; do $RECCONV --tar-extract shards/$k.tar -d ours; done\n"
           "cat shards/2.tar | $RECCONV --tar-extract - -d piped\n");
    ASSERT_EQ(run.status, 0) << run.out;
    const auto loose = Files("loose");
    ASSERT_EQ(loose.size(), 41u);
    EXPECT_TRUE(Files("gnu") == loose);
    EXPECT_TRUE(Files("ours") == loose);
    EXPECT_FALSE(Files("piped").empty());
    // Each index line's offset and size select the member's bytes, whose SHA-256 it gives; the
    // report names the tar and the member.
    const Shell index =
        Sh("python3 -c 'import json,hashlib,glob\n"
           "n = 0\n"
           "for t in glob.glob(\"shards/*.tar\"):\n"
           "    data = open(t, \"rb\").read()\n"
           "    for l in open(t + \".index.jsonl\"):\n"
           "        m = json.loads(l); n += 1\n"
           "        part = data[m[\"offset\"]:m[\"offset\"] + m[\"size\"]]\n"
           "        assert part == open(\"loose/\" + m[\"name\"], \"rb\").read(), m[\"name\"]\n"
           "        assert hashlib.sha256(part).hexdigest() == m[\"sha256\"]\n"
           "assert n == 41, n\n"
           "for l in open(\"tar.jsonl\"):\n"
           "    r = json.loads(l)\n"
           "    assert r[\"status\"] == \"converted\" and r[\"output\"].startswith(\"shards/\") and \"member\" in r, "
           "l\n'");
    EXPECT_EQ(index.status, 0) << index.out;
    const Shell listed =
        Sh("$RECCONV --tar-list shards/1.tar | sort > listed; tar -tf shards/1.tar | sort | "
           "diff - listed && echo same");
    EXPECT_EQ(listed.out, "same\n");

    // A tar is never replaced; a resumed shard skips what its report says is done and writes none.
    const Shell again = Sh("$RECCONV -q --to flac --shard 1/3 --tar shards/1.tar rec");
    EXPECT_EQ(again.status, 1) << again.out;
    EXPECT_NE(again.out.find("never replaced"), std::string::npos) << again.out;
    const Shell resumed = Sh("$RECCONV -q --to flac --shard 1/3 --tar shards/1.tar --skip-done tar.jsonl rec");
    EXPECT_EQ(resumed.status, 0) << resumed.out;

    // A member whose bytes no longer match the index is not extracted.
    const Shell damaged =
        Sh("set -e; cp shards/3.tar bad.tar; cp shards/3.tar.index.jsonl bad.tar.index.jsonl\n"
           "printf 'X' | dd of=bad.tar bs=1 seek=1000 conv=notrunc status=none\n"
           "set +e; $RECCONV --tar-extract bad.tar -d bad; echo status $?");
    EXPECT_NE(damaged.out.find("do not match the index's SHA-256"), std::string::npos) << damaged.out;
    EXPECT_NE(damaged.out.find("status 1"), std::string::npos) << damaged.out;

    // Killed while the tar grows: nothing under its name, nor an index.
    const Bytes sample = ReadFile(SamplePath("0001.DAT"));
    Bytes hour;
    while (hour.size() < 180000 * 34)
        hour.insert(hour.end(), sample.begin(), sample.begin() + static_cast<std::ptrdiff_t>(sample.size() / 34 * 34));
    fs::create_directories(Path("long"));
    for (int i = 0; i < 4; ++i)
        WriteFile(Path("long/" + std::to_string(i) + ".DAT"), hour);
    const Shell killed =
        Sh("$RECCONV -q -j 1 --to flac --tar big.tar --report big.jsonl long & pid=$!\n"
           // The tar has no name while it grows: wait until its first member is in it.
           "for i in $(seq 4000); do for f in /proc/$pid/fd/*; do case \"$(readlink $f)\" in \"$PWD\"/*deleted*) "
           "[ \"$(stat -L -c %s $f 2>/dev/null || echo 0)\" -gt 0 ] && break 3;; esac; done; sleep 0.005; done\n"
           "kill -KILL $pid; wait $pid; echo \"status $?\"; ls -a");
    EXPECT_NE(killed.out.find("status 137"), std::string::npos) << killed.out;
    EXPECT_FALSE(fs::exists(Path("big.tar")));
    EXPECT_FALSE(fs::exists(Path("big.tar.index.jsonl")));
    EXPECT_EQ(killed.out.find(".tmp"), std::string::npos) << killed.out;
}

// --info --json holds every problem the walk finds where it finds it, as it holds a recording
// given by name that fails.
TEST_F(ArchiveTest, InfoJsonHoldsTheWalksProblemsInItsArray) {
    const Shell run =
        Sh("set -e; mkdir -p rec/sub; cp \"$SAMPLES/0001.DAT\" rec/a.DAT; mkfifo rec/fifo.DAT\n"
           "ln -s nowhere rec/dangling.DAT; ln -s .. rec/sub/loop; cp \"$SAMPLES/0001.DAT\" rec/z.DAT\n"
           "set +e; $RECCONV --info --json rec > folder.json 2> folder.err; echo status $?\n"
           "$RECCONV --info --json rec/fifo.DAT > given.json 2>/dev/null; true");
    ASSERT_NE(run.out.find("status 1"), std::string::npos) << run.out;
    const Shell parsed =
        Sh("python3 -c 'import json\n"
           "a = json.load(open(\"folder.json\"))\n"
           "print(\" \".join(e[\"path\"] + (\"!\" if \"error\" in e else \"\") for e in a))\n"
           "g = json.load(open(\"given.json\"))[0]\n"
           "f = [e for e in a if e[\"path\"] == \"rec/fifo.DAT\"][0]\n"
           "assert set(g) == set(f) and g[\"error\"] == f[\"error\"], (g, f)'");
    EXPECT_EQ(parsed.status, 0) << parsed.out;
    EXPECT_EQ(parsed.out, "rec/a.DAT rec/dangling.DAT! rec/fifo.DAT! rec/sub/loop! rec/z.DAT\n");
}

// --report does not write through a symbolic link (as root, into a file someone else owns)
// unless told to.
TEST_F(ArchiveTest, ReportRefusesASymbolicLinkUnlessAskedToFollowIt) {
    const Shell run =
        Sh("cp \"$SAMPLES/0001.DAT\" a.DAT; : > theirs; ln -s theirs r.jsonl\n"
           "$RECCONV -q --report r.jsonl -d out a.DAT; echo status $?; wc -c < theirs; ls out 2>&1\n"
           "$RECCONV -q --report r.jsonl --report-follow-link -d out a.DAT; echo status $?; "
           "wc -l < theirs");
    EXPECT_EQ(run.out,
              "recconv: cannot write the report r.jsonl: is a symbolic link; not followed (--report-follow-link "
              "writes through it)\nstatus 1\n0\nls: cannot access 'out': No such file or directory\nstatus 0\n1\n");
}

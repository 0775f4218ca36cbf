// recconv against hostile inputs, one table: every size around a piece, recordings of gigabytes,
// things that are not files, files it may not read, places it may not write, a full disk, and
// names that break careless code. Each case either converts or fails with one clear line, and in
// every case nothing under the case folder is created, changed or removed except the outputs the
// case expects: no partial file under a final name, no stray temporary, no input touched.
#include <unistd.h>

#include <string>
#include <vector>

#include "decode/recording.h"
#include "hostile/hostile_support.h"
#include "tests/support/recconv_for_nobody.h"

namespace recplay::hostile {
namespace {

// An output the case expects: its path below the case folder and the WAV data it must hold.
struct ExpectedOutput {
    std::string path;
    std::uint64_t dataBytes = 0;
    std::optional<Bytes> data;  // when known exactly
};

struct RecconvCase {
    std::string label;
    std::function<void(const CaseFolder&)> setup;
    std::vector<std::string> args;
    int exitCode = 0;                     // 0 converted, 1 failed, 2 bad usage
    std::vector<ExpectedOutput> outputs;  // files created below the case folder, nothing else
    std::vector<std::string> messages;    // each appears on standard error, one line per failure
    std::string cwd;                      // below the case folder
    Limits limits;
    StdoutMode stdoutMode = StdoutMode::Capture;
    std::optional<std::uint64_t> stdoutWavData;  // a WAV stream on standard output with this much data
    long maxRssMiB = 0;                          // when set: the run's peak memory stays below it
    std::function<void()> afterwards;            // checks outside the case folder
};

void PrintTo(const RecconvCase& c, std::ostream* os) {
    *os << c.label;
}

std::string NameOf(const ::testing::TestParamInfo<RecconvCase>& info) {
    return info.param.label;
}

struct FormatUnderTest {
    const char* label;
    RecordingFormat format;
    const char* sample;  // a real recording of that format, and its reference PCM beside it
    const char* name;    // the file name that selects the decoder
};
constexpr FormatUnderTest kFormats[] = {
    {"oki", RecordingFormat::Oki, "P-0003.DAT", "P-1.DAT"},
    {"ima", RecordingFormat::Ima, "V-0002.DAT", "V-1.DAT"},
    {"gsm", RecordingFormat::Gsm, "0001.DAT", "1.DAT"},
};

std::string WavName(const std::string& name) {
    return name.substr(0, name.rfind('.')) + ".wav";
}

// The output of the first `bytes` of a sample: the reference PCM of its whole pieces.
ExpectedOutput OutputOfPrefix(const FormatUnderTest& f, const std::string& path, std::uint64_t bytes) {
    const std::uint64_t dataBytes = SamplesForSourceBytes(f.format, bytes) * 2;
    return ExpectedOutput{path, dataBytes, Prefix(Sample(std::string(f.sample) + ".pcm"), dataBytes)};
}

ExpectedOutput WholeSample(const char* sample, const std::string& path) {
    const Bytes& pcm = Sample(std::string(sample) + ".pcm");
    return ExpectedOutput{path, pcm.size(), pcm};
}

// The largest recording of a format whose WAV data still fits the 32-bit size fields.
std::uint64_t LargestConvertible(RecordingFormat format) {
    const FormatLayout layout = LayoutOf(format);
    const std::uint64_t pieces = (0xFFFFFFFFull - 36) / (2 * layout.samplesPerPiece);
    return pieces * layout.pieceBytes;
}

std::vector<RecconvCase> Cases() {
    std::vector<RecconvCase> cases;
    const Limits nobody{true, 0, 120};

    // Every size around one piece, for each decoder: partial pieces are dropped, whole ones decode
    // exactly as the reference does.
    for (const FormatUnderTest& f : kFormats) {
        for (const SizeCase& s : SizesAroundOnePiece(LayoutOf(f.format).pieceBytes)) {
            const std::string name = f.name;
            const std::uint64_t bytes = s.bytes;
            const auto setup = [=](const CaseFolder& c) { c.File("in/" + name, Prefix(Sample(f.sample), bytes)); };
            // Short of one piece there is no audio: no file, whatever the kind.
            if (SamplesForSourceBytes(f.format, bytes) == 0) {
                cases.push_back({.label = std::string(f.label) + "_" + s.label,
                                 .setup = setup,
                                 .args = {"-d", "out", "in/" + name},
                                 .exitCode = 1,
                                 .messages = {"recconv: in/" + name + ": no audio"}});
                continue;
            }
            cases.push_back({.label = std::string(f.label) + "_" + s.label,
                             .setup = setup,
                             .args = {"-d", "out", "in/" + name},
                             .outputs = {OutputOfPrefix(f, "out/" + WavName(name), bytes)}});
        }
    }

    // Gigabytes of recording (sparse files: no disk, no time to make). Output above the 4 GiB a
    // WAV header can describe is refused before anything is written: file sizes are capped at
    // 64 MiB, so a converter that starts writing anyway fails on the cap, not with the refusal.
    for (const FormatUnderTest& f : kFormats) {
        const std::string name = f.name;
        cases.push_back({.label = std::string(f.label) + "_5GiB_sparse_is_refused_up_front",
                         .setup = [=](const CaseFolder& c) { c.Sparse("in/" + name, 5 * kGiB); },
                         .args = {"-d", "out", "in/" + name},
                         .exitCode = 1,
                         .messages = {"recconv: in/" + name + ": too long for a WAV file"},
                         .limits = {false, 64 * kMiB, 120}});
    }
    cases.push_back({.label = "oki_5GiB_sparse_to_stdout_writes_nothing",
                     .setup = [](const CaseFolder& c) { c.Sparse("in/P-1.DAT", 5 * kGiB); },
                     .args = {"-o", "-", "in/P-1.DAT"},
                     .exitCode = 1,
                     .messages = {"recconv: in/P-1.DAT: too long for a WAV file"}});
    // The largest GSM recording that fits (435 MiB -> 4 GiB of samples) streams to a pipe in
    // constant memory; one record more is refused.
    const std::uint64_t largestGsm = LargestConvertible(RecordingFormat::Gsm);
    cases.push_back({.label = "gsm_largest_convertible_streams_in_constant_memory",
                     .setup = [=](const CaseFolder& c) { c.Sparse("in/1.DAT", largestGsm); },
                     .args = {"-o", "-", "in/1.DAT"},
                     // Zeros have no GSM frame signature: converted, with a warning.
                     .messages = {"recconv: in/1.DAT: warning: does not look like its encoding"},
                     .stdoutWavData = SamplesForSourceBytes(RecordingFormat::Gsm, largestGsm) * 2,
                     .maxRssMiB = 200});
    cases.push_back({.label = "gsm_one_record_over_the_limit_is_refused",
                     .setup = [=](const CaseFolder& c) { c.Sparse("in/1.DAT", largestGsm + 34); },
                     .args = {"-d", "out", "in/1.DAT"},
                     .exitCode = 1,
                     .messages = {"recconv: in/1.DAT: too long for a WAV file"},
                     .limits = {false, 64 * kMiB, 120}});

    // Things that are not recordings.
    cases.push_back({.label = "folder_given_with_o",
                     .setup = [](const CaseFolder& c) { c.Folder("in/P-1.DAT"); },
                     .args = {"-o", "out/x.wav", "in/P-1.DAT"},
                     .exitCode = 1,
                     .messages = {"recconv: in/P-1.DAT: is a directory"}});
    cases.push_back({.label = "fifo_given_does_not_hang",
                     .setup = [](const CaseFolder& c) { c.Fifo("in/P-1.DAT"); },
                     .args = {"-d", "out", "in/P-1.DAT"},
                     .exitCode = 1,
                     .messages = {"recconv: in/P-1.DAT: not a regular file"},
                     .limits = {false, 0, 30}});
    cases.push_back({.label = "endless_device_given",
                     .args = {"-o", "out/x.wav", "/dev/zero"},
                     .exitCode = 1,
                     .messages = {"recconv: /dev/zero: not a regular file"},
                     .limits = {false, 0, 30}});
    // Nothing is passed over without a word: a link to a folder is followed, a loop of links is
    // told once and not followed, and a dangling link or a FIFO named as a recording is told.
    cases.push_back({.label = "fifo_dangling_link_and_link_loop_in_a_folder_are_told",
                     .setup =
                         [](const CaseFolder& c) {
                             c.Fifo("in/V-fifo.DAT");
                             c.Link("in/loop", "..");
                             c.Link("in/P-dangling.DAT", "nowhere.DAT");
                             c.File("in/sub.DAT/P-1.DAT", Sample("P-0003.DAT"));
                         },
                     .args = {"-d", "out", "in"},
                     .exitCode = 1,
                     .outputs = {WholeSample("P-0003.DAT", "out/sub.DAT/P-1.wav")},
                     .messages = {"recconv: in/V-fifo.DAT: not a regular file",
                                  "recconv: in/P-dangling.DAT: a symbolic link to nothing",
                                  "recconv: in/loop/in: a link back to in (a loop); not followed"},
                     .limits = {false, 0, 30}});
    cases.push_back({.label = "linked_year_folder_is_followed",
                     .setup =
                         [](const CaseFolder& c) {
                             c.File("disk2/2021/P-1.DAT", Sample("P-0003.DAT"));
                             c.Link("in/2021", "../disk2/2021");
                         },
                     .args = {"-d", "out", "in"},
                     .outputs = {WholeSample("P-0003.DAT", "out/2021/P-1.wav")}});
    cases.push_back({.label = "dangling_link_given",
                     .setup = [](const CaseFolder& c) { c.Link("in/P-1.DAT", "gone.DAT"); },
                     .args = {"-d", "out", "in/P-1.DAT"},
                     .exitCode = 1,
                     .messages = {"recconv: in/P-1.DAT: No such file or directory"}});

    // Permissions, for a user they stop.
    cases.push_back({.label = "unreadable_recording",
                     .setup =
                         [](const CaseFolder& c) {
                             c.File("in/P-1.DAT", Sample("P-0003.DAT"));
                             c.Mode("in/P-1.DAT", 0000);
                             c.Folder("out");
                             c.GiveToNobody("out");
                         },
                     .args = {"-d", "out", "in/P-1.DAT"},
                     .exitCode = 1,
                     .messages = {"recconv: in/P-1.DAT: Permission denied"},
                     .limits = nobody});
    cases.push_back({.label = "unreadable_folder_among_readable_ones",
                     .setup =
                         [](const CaseFolder& c) {
                             c.File("in/a/P-1.DAT", Sample("P-0003.DAT"));
                             c.File("in/b/P-2.DAT", Sample("P-0003.DAT"));
                             c.Mode("in/a", 0000);
                             c.Folder("out");
                             c.GiveToNobody("out");
                         },
                     .args = {"-d", "out", "in"},
                     .exitCode = 1,
                     .outputs = {WholeSample("P-0003.DAT", "out/b/P-2.wav")},
                     .messages = {"recconv: in/a: Permission denied"},
                     .limits = nobody});
    cases.push_back({.label = "read_only_output_folder",
                     .setup =
                         [](const CaseFolder& c) {
                             c.File("in/P-1.DAT", Sample("P-0003.DAT"));
                             c.Folder("out", 0555);
                         },
                     .args = {"-d", "out", "in/P-1.DAT"},
                     .exitCode = 1,  // another try meets the same permissions
                     .messages = {"recconv: in/P-1.DAT: cannot write out/P-1.wav: Permission denied"},
                     .limits = nobody});

    // Nowhere to put the data.
    cases.push_back({.label = "dev_full_as_output",
                     .setup = [](const CaseFolder& c) { c.File("in/P-1.DAT", Sample("P-0003.DAT")); },
                     .args = {"-o", "/dev/full", "in/P-1.DAT"},
                     .exitCode = 3,  // the output side failed: worth retrying
                     .messages = {"recconv: in/P-1.DAT: cannot write /dev/full: No space left on device"},
                     .afterwards =
                         [] {
                             struct stat st {};
                             ASSERT_EQ(::stat("/dev/full", &st), 0);
                             EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/full was replaced";
                         }});
    cases.push_back({.label = "dev_full_as_standard_output",
                     .setup = [](const CaseFolder& c) { c.File("in/V-1.DAT", Sample("V-0002.DAT")); },
                     .args = {"-o", "-", "in/V-1.DAT"},
                     .exitCode = 3,  // the output side failed: worth retrying
                     .messages = {"recconv: in/V-1.DAT: cannot write standard output: No space left on device"},
                     .stdoutMode = StdoutMode::DevFull});
    cases.push_back({.label = "standard_output_closed_by_its_reader",
                     .setup = [](const CaseFolder& c) { c.File("in/V-1.DAT", Sample("V-0002.DAT")); },
                     .args = {"-o", "-", "in/V-1.DAT"},
                     .exitCode = 1,  // the reader is gone; another try is another pipeline
                     .messages = {"recconv: in/V-1.DAT: cannot write standard output: Broken pipe"},
                     .stdoutMode = StdoutMode::ClosedPipe});
    cases.push_back({.label = "disk_full_midway_leaves_no_partial_file",
                     .setup = [](const CaseFolder& c) { c.File("in/P-1.DAT", Sample("P-0003.DAT")); },
                     .args = {"-d", "out", "in/P-1.DAT"},
                     // The size limit stands for a disk that fills up; "File too large" itself (a
                     // FAT file system's 4 GiB) comes back on every try.
                     .exitCode = 1,
                     .messages = {"recconv: in/P-1.DAT: cannot write out/P-1.wav: File too large"},
                     .limits = {false, 100 * 1024, 120}});

    // Names.
    const struct {
        const char* label;
        const char* name;
        const char* sample;
    } names[] = {
        {"name_with_spaces", "P- a  b .DAT", "P-0003.DAT"},
        {"name_with_quotes", "V-\"it's\" `x` $(y).DAT", "V-0002.DAT"},
        {"name_with_invalid_utf8", "P-\xff\xfe\xc3(.DAT", "P-0003.DAT"},
        {"name_in_chinese", "V-录音 通话 二〇二四.DAT", "V-0002.DAT"},
        {"name_with_newline", "P-a\nb.DAT", "P-0003.DAT"},
        {"name_of_255_bytes", nullptr, "P-0003.DAT"},
    };
    for (const auto& n : names) {
        const std::string name = n.name != nullptr ? n.name : "P-" + std::string(249, 'n') + ".DAT";
        const char* sample = n.sample;
        cases.push_back({.label = n.label,
                         .setup = [=](const CaseFolder& c) { c.File("in/" + name, Sample(sample)); },
                         .args = {"-d", "out", "in/" + name},
                         .outputs = {WholeSample(sample, "out/" + WavName(name))}});
    }
    cases.push_back({.label = "name_with_leading_dash_after_double_dash",
                     .setup = [](const CaseFolder& c) { c.File("in/-rf.DAT", Sample("0001.DAT")); },
                     .args = {"-d", "../out", "--", "-rf.DAT"},
                     .outputs = {WholeSample("0001.DAT", "out/-rf.wav")},
                     .cwd = "in"});
    cases.push_back({.label = "name_with_leading_dash_alone_is_an_option",
                     .setup = [](const CaseFolder& c) { c.File("in/-rf.DAT", Sample("0001.DAT")); },
                     .args = {"-d", "../out", "-rf.DAT"},
                     .exitCode = 2,
                     .messages = {"unknown option"},
                     .cwd = "in"});
    cases.push_back({.label = "name_with_newline_in_a_failure_is_one_line",
                     .setup = [](const CaseFolder& c) { c.Fifo("in/P-a\nb.DAT"); },
                     .args = {"-d", "out", "in/P-a\nb.DAT"},
                     .exitCode = 1,
                     .messages = {"not a regular file"}});

    // Outputs that would land on an input or on each other.
    cases.push_back({.label = "output_named_as_the_input",
                     .setup = [](const CaseFolder& c) { c.File("in/P-1.DAT", Sample("P-0003.DAT")); },
                     .args = {"-o", "in/P-1.DAT", "in/P-1.DAT"},
                     .exitCode = 1,
                     .messages = {"would replace the recording itself"}});
    cases.push_back({.label = "output_is_a_second_name_of_the_input",
                     .setup =
                         [](const CaseFolder& c) {
                             c.File("in/P-1.DAT", Sample("P-0003.DAT"));
                             c.Folder("out");
                             ASSERT_EQ(::link(c.Path("in/P-1.DAT").c_str(), c.Path("out/P-1.wav").c_str()), 0);
                         },
                     .args = {"-d", "out", "in/P-1.DAT"},
                     .exitCode = 1,
                     .messages = {"would replace the recording itself"}});
    cases.push_back({.label = "output_is_a_link_to_the_input",
                     .setup =
                         [](const CaseFolder& c) {
                             c.File("in/P-1.DAT", Sample("P-0003.DAT"));
                             c.Link("out/x.wav", "../in/P-1.DAT");
                         },
                     .args = {"-o", "out/x.wav", "in/P-1.DAT"},
                     .exitCode = 1,
                     .messages = {"would replace the recording itself"}});
    cases.push_back({.label = "input_named_like_its_own_output",
                     .setup = [](const CaseFolder& c) { c.File("in/P-1.wav", Sample("P-0003.DAT")); },
                     .args = {"in/P-1.wav"},
                     .exitCode = 1,
                     .messages = {"would replace the recording itself"}});
    cases.push_back({.label = "output_folder_is_a_recording",
                     .setup =
                         [](const CaseFolder& c) {
                             c.File("in/P-1.DAT", Sample("P-0003.DAT"));
                             c.File("in/P-2.DAT", Sample("P-0003.DAT"));
                         },
                     .args = {"-d", "in/P-1.DAT", "in/P-2.DAT"},
                     .exitCode = 1,  // "Not a directory" on every try
                     .messages = {"recconv: in/P-2.DAT: "}});
    cases.push_back({.label = "existing_output_is_a_folder",
                     .setup =
                         [](const CaseFolder& c) {
                             c.File("in/P-1.DAT", Sample("P-0003.DAT"));
                             c.File("out/P-1.wav/keep", Bytes{1, 2, 3});
                         },
                     .args = {"-d", "out", "in/P-1.DAT"},
                     .exitCode = 1,
                     .messages = {"recconv: in/P-1.DAT: cannot write out/P-1.wav: is a directory"}});
    cases.push_back({.label = "two_recordings_for_one_output",
                     .setup =
                         [](const CaseFolder& c) {
                             c.File("in/a/P-1.DAT", Sample("P-0003.DAT"));
                             c.File("in/b/P-1.DAT", Bytes(800, 0x5A));
                         },
                     .args = {"-j", "2", "-d", "out", "in/a/P-1.DAT", "in/b/P-1.DAT"},
                     .exitCode = 1,
                     .outputs = {WholeSample("P-0003.DAT", "out/P-1.wav")},
                     .messages = {"recconv: in/b/P-1.DAT: its WAV file out/P-1.wav would also be the WAV file of "
                                  "in/a/P-1.DAT"}});
    cases.push_back({.label = "one_recording_named_twice",
                     .setup = [](const CaseFolder& c) { c.File("in/P-1.DAT", Sample("P-0003.DAT")); },
                     .args = {"-j", "2", "-d", "out", "in/P-1.DAT", "in/./P-1.DAT", "in"},
                     .outputs = {WholeSample("P-0003.DAT", "out/P-1.wav")}});
    return cases;
}

class RecconvHostile : public ::testing::TestWithParam<RecconvCase> {};

TEST_P(RecconvHostile, ConvertsOrFailsCleanlyAndTouchesNoInput) {
    const RecconvCase& c = GetParam();
    const bool dropsToNobody = c.limits.asNobody && ::geteuid() == 0;
    const std::string recconv = dropsToNobody ? test::RecconvForNobody(RECCONV_PATH) : std::string(RECCONV_PATH);
    if (dropsToNobody && !NobodyCanRun(recconv))
        GTEST_SKIP() << "the unprivileged user nobody cannot reach " << recconv << " here";

    CaseFolder folder;
    if (c.setup)
        c.setup(folder);
    if (HasFatalFailure())
        return;
    // The output folder exists (a folder recconv makes for -d would otherwise count as left behind).
    if (!fs::exists(folder.Path("out")))
        folder.Folder("out");
    const Tree before = Snap(folder.Root());

    const std::string cwd = folder.Path(c.cwd);
    std::vector<std::string> argvText{recconv};
    argvText.insert(argvText.end(), c.args.begin(), c.args.end());
    const ChildResult r = RunChild(c.limits, c.stdoutMode, [&] {
        std::vector<char*> argv;
        for (std::string& a : argvText)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::chdir(cwd.c_str()) != 0)
            return 124;
        ::execv(argv[0], argv.data());
        return 127;
    });

    ASSERT_FALSE(r.timedOut) << "recconv hung (killed after " << c.limits.timeoutSeconds << " s)";
    ASSERT_EQ(r.signal, 0) << "recconv died of signal " << r.signal << "\n" << r.err;
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;

    // Notes on bytes left over after the last whole piece (the P- sample has 16) are not what
    // this table is about.
    std::string err;
    for (std::size_t at = 0; at < r.err.size();) {
        const auto end = std::min(r.err.find('\n', at), r.err.size());
        const std::string line = r.err.substr(at, end - at);
        if (!line.ends_with(" left over"))
            err += line + "\n";
        at = end + 1;
    }
    // Standard error: nothing on success unless warned; otherwise each expected message, one line
    // per failure or warning.
    if (c.exitCode == 0 && c.messages.empty()) {
        EXPECT_EQ(err, "");
    } else {
        for (const std::string& m : c.messages) {
            EXPECT_NE(err.find(m), std::string::npos) << "missing: " << m << "\nin: " << r.err;
        }
        if (c.exitCode <= 1 || c.exitCode == 3) {
            // A run of several recordings ends with its summary line; the failures come before it.
            std::size_t lines = static_cast<std::size_t>(std::count(err.begin(), err.end(), '\n'));
            if (err.find(" converted, ") != std::string::npos)
                --lines;
            EXPECT_EQ(lines, c.messages.size()) << "one line per failure:\n" << r.err;
        }
    }

    // Standard output: a WAV stream only where one is asked for; nothing at all after a refusal.
    if (c.stdoutMode == StdoutMode::Capture && c.stdoutWavData) {
        ExpectWav(r.outHead, r.outBytes, *c.stdoutWavData, nullptr, "standard output");
    } else if (c.stdoutMode == StdoutMode::Capture) {
        EXPECT_EQ(r.outBytes, 0u) << "unexpected bytes on standard output";
    }
    if (c.maxRssMiB > 0) {
        EXPECT_LT(r.maxRssKiB, c.maxRssMiB * 1024) << "peak memory in KiB";
    }

    // The case folder: what was there is there unchanged, and only the expected outputs are new.
    const Tree after = Snap(folder.Root());
    std::set<std::string> expected;
    for (const ExpectedOutput& o : c.outputs) {
        expected.insert(o.path);
        for (fs::path p = fs::path(o.path).parent_path(); !p.empty(); p = p.parent_path())
            expected.insert(p.string());
    }
    for (const auto& [path, state] : before) {
        const auto it = after.find(path);
        if (it == after.end()) {
            ADD_FAILURE() << "removed: " << path;
        } else if (!(it->second == state) && expected.count(path) == 0) {
            ADD_FAILURE() << "changed: " << path;
        }
    }
    for (const auto& [path, state] : after)
        if (before.count(path) == 0 && expected.count(path) == 0)
            ADD_FAILURE() << "left behind: " << path;
    for (const ExpectedOutput& o : c.outputs) {
        const auto it = after.find(o.path);
        if (it == after.end() || it->second.type != 'f') {
            ADD_FAILURE() << "no output " << o.path;
            continue;
        }
        const Bytes wav = ReadFile(folder.Path(o.path));
        ExpectWav(wav, wav.size(), o.dataBytes, o.data ? &*o.data : nullptr, o.path);
    }
    if (c.afterwards)
        c.afterwards();
}

INSTANTIATE_TEST_SUITE_P(Table, RecconvHostile, ::testing::ValuesIn(Cases()), NameOf);

}  // namespace
}  // namespace recplay::hostile

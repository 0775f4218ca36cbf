// ConvertRecording (the window's conversion) against hostile inputs, one table. Each case runs in a
// child process (so that it can be an unprivileged user, meet a capped file size, or be killed when
// it hangs) with the temporary files in a folder of the case. Either the recording converts and the
// temporary folder holds tmp.wav with exactly its samples, or the result says why not and neither
// temporary file is left. Nothing else in the case folder is created, changed or removed.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "conversion/pipeline.h"
#include "decode/recording.h"
#include "hostile/hostile_support.h"

namespace recplay::hostile {
namespace {

struct PipelineCase {
    std::string label;
    // Builds the case and returns the recording's path below the case folder (or an absolute one).
    std::function<std::string(const CaseFolder&)> setup;
    bool converts = true;
    std::uint64_t dataBytes = 0;           // when converting
    std::optional<Bytes> data;             // the exact data, when known
    std::string reason;                    // when failing: part of the reason given
    std::string temporaryFolder = "tmp/";  // below the case folder, with its trailing '/'
    Limits limits;
};

void PrintTo(const PipelineCase& c, std::ostream* os) {
    *os << c.label;
}

std::string NameOf(const ::testing::TestParamInfo<PipelineCase>& info) {
    return info.param.label;
}

struct FormatUnderTest {
    const char* label;
    RecordingFormat format;
    const char* sample;
    const char* name;
};
constexpr FormatUnderTest kFormats[] = {
    {"oki", RecordingFormat::Oki, "P-0003.DAT", "P-1.DAT"},
    {"ima", RecordingFormat::Ima, "V-0002.DAT", "V-1.DAT"},
    {"gsm", RecordingFormat::Gsm, "0001.DAT", "1.DAT"},
};

PipelineCase Converts(std::string label, std::function<std::string(const CaseFolder&)> setup, const char* sample) {
    const Bytes& pcm = Sample(std::string(sample) + ".pcm");
    return PipelineCase{.label = std::move(label), .setup = std::move(setup), .dataBytes = pcm.size(), .data = pcm};
}

PipelineCase Fails(std::string label, std::function<std::string(const CaseFolder&)> setup, std::string reason,
                   Limits limits = {}) {
    return PipelineCase{.label = std::move(label),
                        .setup = std::move(setup),
                        .converts = false,
                        .reason = std::move(reason),
                        .limits = limits};
}

std::function<std::string(const CaseFolder&)> Recording(std::string name, const char* sample) {
    return [name = std::move(name), sample](const CaseFolder& c) {
        c.File("in/" + name, Sample(sample));
        return "in/" + name;
    };
}

std::vector<PipelineCase> Cases() {
    std::vector<PipelineCase> cases;
    const Limits nobody{true, 0, 120};

    for (const FormatUnderTest& f : kFormats) {
        for (const SizeCase& s : SizesAroundOnePiece(LayoutOf(f.format).pieceBytes)) {
            const std::string name = f.name;
            const std::uint64_t bytes = s.bytes;
            const std::uint64_t dataBytes = SamplesForSourceBytes(f.format, bytes) * 2;
            cases.push_back({.label = std::string(f.label) + "_" + s.label,
                             .setup =
                                 [=](const CaseFolder& c) {
                                     c.File("in/" + name, Prefix(Sample(f.sample), bytes));
                                     return "in/" + name;
                                 },
                             .dataBytes = dataBytes,
                             .data = Prefix(Sample(std::string(f.sample) + ".pcm"), dataBytes)});
        }
        // 5 GiB of recording is more than a WAV file can describe: refused before gigabytes of
        // temporary data are written (file sizes are capped at 64 MiB to keep a wrong turn cheap).
        const std::string name = f.name;
        cases.push_back(Fails(
            std::string(f.label) + "_5GiB_sparse_is_refused_up_front",
            [=](const CaseFolder& c) {
                c.Sparse("in/" + name, 5 * kGiB);
                return "in/" + name;
            },
            "too long for a WAV file", Limits{false, 64 * kMiB, 120}));
    }

    // Not recordings.
    cases.push_back(Fails(
        "missing_recording_is_not_created", [](const CaseFolder&) { return std::string("in/P-1.DAT"); },
        "No such file or directory"));
    cases.push_back(Fails(
        "folder",
        [](const CaseFolder& c) {
            c.Folder("in/P-1.DAT");
            return std::string("in/P-1.DAT");
        },
        "is a directory"));
    cases.push_back(Fails(
        "fifo_does_not_hang",
        [](const CaseFolder& c) {
            c.Fifo("in/V-1.DAT");
            return std::string("in/V-1.DAT");
        },
        "not a regular file", Limits{false, 0, 30}));
    cases.push_back(Fails(
        "endless_device", [](const CaseFolder&) { return std::string("/dev/zero"); }, "not a regular file",
        Limits{false, 0, 30}));
    cases.push_back(Fails(
        "dangling_link",
        [](const CaseFolder& c) {
            c.Link("in/P-1.DAT", "gone.DAT");
            return std::string("in/P-1.DAT");
        },
        "No such file or directory"));
    cases.push_back(Converts(
        "link_to_a_recording",
        [](const CaseFolder& c) {
            c.File("store/V-0002.DAT", Sample("V-0002.DAT"));
            c.Link("in/V-1.DAT", "../store/V-0002.DAT");
            return std::string("in/V-1.DAT");
        },
        "V-0002.DAT"));

    // Permissions, for a user they stop.
    cases.push_back(Fails(
        "unreadable_recording",
        [](const CaseFolder& c) {
            c.File("in/P-1.DAT", Sample("P-0003.DAT"));
            c.Mode("in/P-1.DAT", 0000);
            c.Folder("tmp");
            c.GiveToNobody("tmp");
            return std::string("in/P-1.DAT");
        },
        "Permission denied", nobody));
    cases.push_back(Fails(
        "read_only_temporary_folder",
        [](const CaseFolder& c) {
            c.File("in/P-1.DAT", Sample("P-0003.DAT"));
            c.Folder("tmp", 0555);
            return std::string("in/P-1.DAT");
        },
        "Permission denied", nobody));
    PipelineCase missingFolder =
        Fails("temporary_folder_missing", Recording("P-1.DAT", "P-0003.DAT"), "No such file or directory");
    missingFolder.temporaryFolder = "no/such/folder/";
    cases.push_back(missingFolder);
    PipelineCase fileAsFolder =
        Fails("temporary_folder_is_a_recording", Recording("P-1.DAT", "P-0003.DAT"), "Not a directory");
    fileAsFolder.temporaryFolder = "in/P-1.DAT/";
    cases.push_back(fileAsFolder);

    // Nowhere to put the data: a full disk, met while writing.
    cases.push_back(
        Fails("disk_full_midway", Recording("P-1.DAT", "P-0003.DAT"), "File too large", Limits{false, 64 * 1024, 120}));

    // Leftovers in the temporary folder: stale files are replaced, but never what they point at.
    cases.push_back(Converts(
        "stale_temporaries_linked_to_user_files",
        [](const CaseFolder& c) {
            c.File("user/notes.txt", Bytes(5000, 'n'));
            c.File("user/song.wav", Bytes(9000, 's'));
            c.Link("tmp/tmp.PCM", "../user/notes.txt");
            c.Link("tmp/tmp.wav", "../user/song.wav");
            c.File("in/P-1.DAT", Sample("P-0003.DAT"));
            return std::string("in/P-1.DAT");
        },
        "P-0003.DAT"));
    // Planted temporaries: removed and made anew (mode 0600), never written into, never waited on.
    cases.push_back(Fails(
        "stale_wav_is_a_folder",
        [](const CaseFolder& c) {
            c.File("tmp/tmp.wav/keep", Bytes{1, 2, 3});
            c.File("in/P-1.DAT", Sample("P-0003.DAT"));
            return std::string("in/P-1.DAT");
        },
        "File exists"));
    cases.push_back(Converts(
        "planted_world_writable_wav",
        [](const CaseFolder& c) {
            c.File("tmp/tmp.wav", Bytes(9000, 'p'));
            c.Mode("tmp/tmp.wav", 0666);
            c.File("in/V-1.DAT", Sample("V-0002.DAT"));
            return std::string("in/V-1.DAT");
        },
        "V-0002.DAT"));
    PipelineCase plantedFifo = Converts(
        "planted_fifo_wav",
        [](const CaseFolder& c) {
            c.Fifo("tmp/tmp.wav");
            c.Fifo("tmp/tmp.PCM");
            c.File("in/1.DAT", Sample("0001.DAT"));
            return std::string("in/1.DAT");
        },
        "0001.DAT");
    plantedFifo.limits = Limits{false, 0, 30};
    cases.push_back(plantedFifo);
    // A recording that happens to lie where the temporary files go is read, not deleted.
    cases.push_back(Fails(
        "recording_is_the_temporary_pcm_file",
        [](const CaseFolder& c) {
            c.File("tmp/tmp.PCM", Sample("0001.DAT"));
            return std::string("tmp/tmp.PCM");
        },
        "temporary"));

    // Names.
    cases.push_back(Converts("name_with_spaces", Recording("P- a  b .DAT", "P-0003.DAT"), "P-0003.DAT"));
    cases.push_back(Converts("name_with_quotes", Recording("V-\"it's\" `x` $(y).DAT", "V-0002.DAT"), "V-0002.DAT"));
    cases.push_back(Converts("name_with_leading_dash", Recording("-rf.DAT", "0001.DAT"), "0001.DAT"));
    cases.push_back(Converts("name_with_invalid_utf8", Recording("P-\xff\xfe\xc3(.DAT", "P-0003.DAT"), "P-0003.DAT"));
    cases.push_back(Converts("name_in_chinese", Recording("V-录音 通话 二〇二四.DAT", "V-0002.DAT"), "V-0002.DAT"));
    cases.push_back(Converts("name_with_newline", Recording("P-a\nb.DAT", "P-0003.DAT"), "P-0003.DAT"));
    cases.push_back(
        Converts("name_of_255_bytes", Recording("P-" + std::string(249, 'n') + ".DAT", "P-0003.DAT"), "P-0003.DAT"));
    return cases;
}

// The result of one conversion, passed from the child as NUL-separated fields.
struct Outcome {
    bool ok = false;
    std::string wavPath, errorPath, reason;
};

class PipelineHostile : public ::testing::TestWithParam<PipelineCase> {};

TEST_P(PipelineHostile, ConvertsOrFailsCleanlyAndTouchesNoInput) {
    const PipelineCase& c = GetParam();

    CaseFolder folder;
    if (!fs::exists(folder.Path("tmp")))
        folder.Folder("tmp");
    const std::string recording = c.setup(folder);
    if (HasFatalFailure())
        return;
    const std::string path = recording.starts_with("/") ? recording : folder.Path(recording);
    const std::string temporary = folder.Path(c.temporaryFolder);
    const Tree before = Snap(folder.Root());

    const ChildResult r = RunChild(c.limits, StdoutMode::Capture, [&] {
        const ConversionResult result = ConvertRecording(path, temporary);
        const std::string fields = std::string(result.ok ? "1" : "0") + '\0' + result.wavPath + '\0' +
                                   result.error.path + '\0' + result.error.reason;
        return ::write(STDOUT_FILENO, fields.data(), fields.size()) == static_cast<ssize_t>(fields.size()) ? 0 : 1;
    });
    ASSERT_FALSE(r.timedOut) << "ConvertRecording hung (killed after " << c.limits.timeoutSeconds << " s)";
    ASSERT_EQ(r.signal, 0) << "died of signal " << r.signal << "\n" << r.err;
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Outcome outcome;
    {
        std::vector<std::string> parts(1);
        for (const std::uint8_t b : r.outHead) {
            if (b == 0)
                parts.emplace_back();
            else
                parts.back().push_back(static_cast<char>(b));
        }
        ASSERT_EQ(parts.size(), 4u);
        outcome = Outcome{parts[0] == "1", parts[1], parts[2], parts[3]};
    }

    EXPECT_EQ(outcome.wavPath, temporary + "tmp.wav");
    if (c.converts) {
        EXPECT_TRUE(outcome.ok) << outcome.errorPath << ": " << outcome.reason;
    } else {
        EXPECT_FALSE(outcome.ok);
        EXPECT_FALSE(outcome.errorPath.empty());
        EXPECT_NE(outcome.reason.find(c.reason), std::string::npos) << "reason: " << outcome.reason;
    }

    // The temporaries: tmp.PCM never stays (unless it was the recording); tmp.wav exactly when
    // converted. Everything else is as it was.
    const Tree after = Snap(folder.Root());
    const auto relative = [&](const std::string& full) {
        return fs::path(full).lexically_relative(folder.Root()).string();
    };
    const std::string pcmKey = relative(temporary + "tmp.PCM");
    const std::string wavKey = relative(temporary + "tmp.wav");
    const std::string recordingKey = relative(path);
    const auto stale = [&](const std::string& key) {
        const auto it = before.find(key);
        return it != before.end() && it->second.type != 'd' && key != recordingKey;
    };
    for (const auto& [key, state] : before) {
        if ((key == pcmKey || key == wavKey) && stale(key))
            continue;  // leftovers: may be replaced
        const auto it = after.find(key);
        if (it == after.end())
            ADD_FAILURE() << "removed: " << key;
        else if (!(it->second == state))
            ADD_FAILURE() << "changed: " << key << " (" << state.size << " bytes, mtime " << state.mtimeNs << " -> "
                          << it->second.size << " bytes, mtime " << it->second.mtimeNs << ")";
    }
    for (const auto& [key, state] : after) {
        if (key == wavKey && c.converts)
            continue;
        if (before.count(key) == 0 || ((key == pcmKey || key == wavKey) && stale(key)))
            ADD_FAILURE() << "left behind: " << key;
    }
    if (c.converts) {
        const auto it = after.find(wavKey);
        ASSERT_TRUE(it != after.end() && it->second.type == 'f') << "no " << wavKey;
        const Bytes wav = ReadFile(temporary + "tmp.wav");
        ExpectWav(wav, wav.size(), c.dataBytes, c.data ? &*c.data : nullptr, "tmp.wav");
        struct stat st {};
        ASSERT_EQ(::lstat((temporary + "tmp.wav").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << "the decoded call is for the user's eyes only";
        EXPECT_EQ(st.st_uid, ::geteuid());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, PipelineHostile, ::testing::ValuesIn(Cases()), NameOf);

}  // namespace
}  // namespace recplay::hostile

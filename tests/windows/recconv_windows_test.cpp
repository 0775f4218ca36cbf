// recconv.exe as a Windows user meets it, run under Wine: the real program started with
// CreateProcessW in fresh folders whose names are partly Chinese, its outputs read back.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "encode/output_check.h"
#include "marks/marks_store.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Paths from the build (Unix ones) reach Wine's programs through its drive Z:, the file system's
// root; the work folders lie on C:, as a user's would.
const std::string kRecconv = std::string("Z:") + RECCONV_PATH;
// Each sample recording has its expected decoded audio beside it as <name>.pcm, which Reference
// reads.
const std::string kSamples = std::string("Z:") + RECPLAY_SAMPLES_DIR;

// Builds the path from UTF-8 bytes through u8string, so the Chinese parts of a name reach the wide
// Windows path intact instead of going through the narrow code page.
fs::path U8(const std::string& utf8) {
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// The reverse of U8, in generic form with forward slashes, so paths print in messages and compare
// as UTF-8.
std::string Utf8Of(const fs::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

// Two calls: the first, with no buffer, returns the count of UTF-16 units needed, and the second
// fills a string of that size. The input length is passed, so no terminator is counted; empty
// input gives 0 and an empty result.
std::wstring Wide(const std::string& utf8) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

// A missing file gives an empty vector, because the stream fails and the two iterators are equal
// at once.
Bytes ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Parent folders are made first, so a test can write a file deep in a folder that does not exist
// yet; any earlier content is replaced.
void WriteAll(const fs::path& path, const Bytes& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The same bytes as ReadAll, as a string, so they can be searched as text and compared byte for
// byte.
std::string Text(const fs::path& path) {
    const Bytes bytes = ReadAll(path);
    return std::string(bytes.begin(), bytes.end());
}

struct RunResult {
    DWORD exitCode = 0;
    std::string out;
    std::string err;
};

// Sets an environment variable for this test (and the programs it starts) and restores it.
class ScopedVariable {
public:
    // When the variable is set, n counts the value's characters without the terminator. An unset
    // variable gives 0 and leaves old_ empty.
    ScopedVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
        wchar_t old[4096];
        const DWORD n = ::GetEnvironmentVariableW(name, old, 4096);
        if (n > 0 && n < 4096)
            old_ = std::wstring(old, n);
        ::SetEnvironmentVariableW(name, value.c_str());
    }
    // A null value deletes the variable, which brings back the unset state seen at construction.
    ~ScopedVariable() { ::SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Points at the caller's string, which must outlive this object; the tests pass a literal.
    const wchar_t* name_;
    std::optional<std::wstring> old_;
};

// A started recconv.exe with standard output and standard error in files of the work folder.
class Child {
public:
    // `toConsole`: standard output and error stay the console's (a new one with CREATE_NEW_CONSOLE).
    Child(const fs::path& cwd, const std::vector<std::string>& args, DWORD flags = 0, bool toConsole = false)
        : outPath_(cwd / ".stdout"), errPath_(cwd / ".stderr") {
        // The program and every argument are put in double quotes, so a path with spaces stays one
        // argument.
        std::wstring line = L"\"" + Wide(kRecconv) + L"\"";
        for (const std::string& arg : args)
            line += L" \"" + Wide(arg) + L"\"";
        // The handles are inheritable here and inherit is TRUE in CreateProcessW, so the child
        // writes straight into these files. CREATE_ALWAYS empties them on each run, so output from
        // an earlier run in the same folder never mixes in.
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        out_ = ::CreateFileW(outPath_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        err_ = ::CreateFileW(errPath_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // Without STARTF_USESTDHANDLES the three handles below are ignored, and the child keeps
        // its console's own streams.
        startup.dwFlags = toConsole ? 0 : STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out_;
        startup.hStdError = err_;
        // With no application name, the program is taken from the first quoted token of the
        // command line. CreateProcessW may write into that buffer, so a non-const string is
        // passed.
        started_ = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, cwd.wstring().c_str(),
                                    &startup, &process_);
    }
    // The process and thread handles exist only after a successful start; the two output files are
    // closed either way.
    ~Child() {
        if (started_) {
            ::CloseHandle(process_.hProcess);
            ::CloseHandle(process_.hThread);
        }
        ::CloseHandle(out_);
        ::CloseHandle(err_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool Started() const { return started_ != 0; }
    // Used to join the child's console by its process id.
    DWORD Id() const { return process_.dwProcessId; }

    // Waits with no time limit and reads both files only after the exit, so their content is
    // complete.
    RunResult Wait() {
        RunResult result;
        if (!started_) {
            // An exit code that no test expects (they expect 0, 1, 2 or 130) marks a child that
            // never started.
            result.exitCode = 0xFFFF;
            return result;
        }
        ::WaitForSingleObject(process_.hProcess, INFINITE);
        ::GetExitCodeProcess(process_.hProcess, &result.exitCode);
        result.out = Text(outPath_);
        result.err = Text(errPath_);
        return result;
    }

private:
    fs::path outPath_;
    fs::path errPath_;
    HANDLE out_ = INVALID_HANDLE_VALUE;
    HANDLE err_ = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION process_{};
    BOOL started_ = FALSE;
};

// Each test gets its own work folder under the temporary directory: emptied before the test and
// removed after it.
class RecconvWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // A parameterized test's name carries a suffix such as "/wav", so its root_ lies one level
        // deeper; create_directories makes both levels.
        root_ = fs::temp_directory_path() / U8(std::string("recconv-测试-") + info->name());
        // Clears anything an earlier run left, since the removal in TearDown ignores errors.
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override {
        // Errors are swallowed so that a folder which cannot be removed does not raise an
        // exception inside TearDown.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path Path(const std::string& relative) const { return root_ / U8(relative); }
    void Copy(const std::string& sample, const std::string& to) {
        fs::create_directories(Path(to).parent_path());
        // Overwrites, so copying a sample onto a name that already exists replaces it.
        fs::copy_file(U8(kSamples + "/" + sample), Path(to), fs::copy_options::overwrite_existing);
    }
    // The temporary Child lives until Wait returns, so its file handles close only after the
    // captured output has been read.
    RunResult Run(const std::vector<std::string>& args) { return Child(root_, args).Wait(); }
    static Bytes Reference(const std::string& sample) { return ReadAll(U8(kSamples + "/" + sample + ".pcm")); }
    // Every file below the work folder (its outputs, temporaries left behind), as relative paths.
    std::set<std::string> Listing() const {
        std::set<std::string> files;
        // Names starting with '.' are left out: the .stdout and .stderr captures, and temporaries
        // such as ".0001.wav.recconv-….tmp".
        for (const auto& entry : fs::recursive_directory_iterator(root_))
            if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                files.insert(Utf8Of(fs::relative(entry.path(), root_)));
        return files;
    }
    // Enough GSM records (about five hours) for a conversion that lasts while it is watched.
    void MakeLongRecording(const std::string& to) {
        Bytes big;
        // Repeats 0001.DAT end to end and stops at the first size of 30,000,000 bytes or more, so
        // the result can exceed that by up to one copy.
        const Bytes one = ReadAll(U8(kSamples + "/0001.DAT"));
        while (big.size() < 30u * 1000 * 1000)
            big.insert(big.end(), one.begin(), one.end());
        WriteAll(Path(to), big);
    }
    // Waits (two minutes at most) until a temporary has appeared below `folder`.
    bool WaitForTemporary(const std::string& folder) const {
        // Polls every 20 ms. The existence check comes first because the recursive iterator throws
        // on a missing folder, and the output folder may not exist yet right after the child
        // starts.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while ((!fs::exists(Path(folder)) || TemporariesBelow(folder).empty()) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Checked once more after the loop, so a temporary that appears at the last moment still
        // counts.
        return fs::exists(Path(folder)) && !TemporariesBelow(folder).empty();
    }
    // A temporary is any entry, at any depth, whose name contains ".recconv-". Full paths are
    // returned so they can be shown in messages.
    std::vector<std::string> TemporariesBelow(const std::string& folder) const {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(Path(folder)))
            if (Utf8Of(entry.path().filename()).find(".recconv-") != std::string::npos)
                found.push_back(Utf8Of(entry.path()));
        return found;
    }

    fs::path root_;
};

// name is both the --to argument and the output's extension.
struct OutputKind {
    const char* name;
    recplay::OutputFormat format;
};

class EveryOutputKind : public RecconvWindowsTest, public ::testing::WithParamInterface<OutputKind> {};

TEST_P(EveryOutputKind, ArchiveTreeWithChineseNamesIsMirroredAndEveryOutputIsWhole) {
    const OutputKind kind = GetParam();
    Copy("0001.DAT", "通话/2024年/0001.DAT");
    Copy("P-0003.DAT", "通话/2024年/P-客户.DAT");
    Copy("V-0002.DAT", "通话/V-0002.DAT");
    // The output tree mirrors the tree below the input folder but leaves out that folder's own
    // name: 通话/2024年/0001.DAT becomes 输出/2024年/0001.<ext>.
    const RunResult run = Run({"--to", kind.name, "-d", "输出", "通话"});
    ASSERT_EQ(run.exitCode, 0u) << run.err;
    const std::string ext = std::string(".") + kind.name;
    const struct {
        const char* output;
        const char* sample;
    } expected[] = {
        {"2024年/0001", "0001.DAT"},
        {"2024年/P-客户", "P-0003.DAT"},
        {"V-0002", "V-0002.DAT"},
    };
    for (const auto& e : expected) {
        const fs::path output = Path(std::string("输出/") + e.output + ext);
        ASSERT_TRUE(fs::exists(output)) << Utf8Of(output);
        const Bytes reference = Reference(e.sample);
        // The reference holds two bytes per sample, so a 320,000-byte reference means 160,000
        // samples are expected.
        const std::uint64_t samples = reference.size() / 2;
        const recplay::OutputCheck check = recplay::CheckWholeOutput(Utf8Of(output), kind.format, samples);
        EXPECT_TRUE(check.whole) << Utf8Of(output) << ": " << check.reason;
        // For WAV the data must equal the reference byte for byte after the 44-byte header of a
        // plain PCM file.
        if (kind.format == recplay::OutputFormat::Wav) {
            const Bytes wav = ReadAll(output);
            ASSERT_EQ(wav.size(), 44 + reference.size());
            EXPECT_TRUE(std::equal(reference.begin(), reference.end(), wav.begin() + 44)) << e.output;
        }
    }
    EXPECT_TRUE(TemporariesBelow("输出").empty());
}

// The last argument names each instance after its format, giving test names that end in /wav,
// /flac, /opus and /mp3.
INSTANTIATE_TEST_SUITE_P(Kinds, EveryOutputKind,
                         ::testing::Values(OutputKind{"wav", recplay::OutputFormat::Wav},
                                           OutputKind{"flac", recplay::OutputFormat::Flac},
                                           OutputKind{"opus", recplay::OutputFormat::Opus},
                                           OutputKind{"mp3", recplay::OutputFormat::Mp3}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(RecconvWindowsTest, StandardOutputCarriesTheSameBytesAsAFile) {
    // Standard output is a byte stream: a line end in the WAV data must not grow a carriage return.
    Copy("V-0002.DAT", "V-0002.DAT");
    const RunResult file = Run({"-o", "file.wav", "V-0002.DAT"});
    ASSERT_EQ(file.exitCode, 0u) << file.err;
    // "-" sends the WAV to standard output, which is captured in .stdout; it must equal the file
    // written by the first run.
    const RunResult piped = Run({"-o", "-", "V-0002.DAT"});
    ASSERT_EQ(piped.exitCode, 0u) << piped.err;
    const Bytes wav = ReadAll(Path("file.wav"));
    EXPECT_EQ(Bytes(piped.out.begin(), piped.out.end()), wav);
}

TEST_F(RecconvWindowsTest, ShardsCoverTheArchiveOnceAndReportEachRecording) {
    // Eight recordings: 0.DAT, 2.DAT, 4.DAT and 6.DAT copied from 0001.DAT, and 1-V.DAT, 3-V.DAT,
    // 5-V.DAT and 7-V.DAT copied from V-0002.DAT.
    for (int i = 0; i < 8; ++i)
        Copy(i % 2 == 0 ? "0001.DAT" : "V-0002.DAT", "档案/" + std::to_string(i) + (i % 2 == 0 ? ".DAT" : "-V.DAT"));
    std::multiset<std::string> converted;
    for (const char* shard : {"1/2", "2/2"}) {
        // shard[0] is the digit before the slash, giving report-1.jsonl and report-2.jsonl.
        const std::string report = std::string("report-") + shard[0] + ".jsonl";
        const RunResult run = Run({"--shard", shard, "--report", report, "-d", "out", "档案"});
        ASSERT_EQ(run.exitCode, 0u) << run.err;
        std::istringstream lines(Text(Path(report)));
        for (std::string line; std::getline(lines, line);) {
            EXPECT_NE(line.find("\"status\": \"converted\""), std::string::npos) << line;
            // The text before the line's first '", ' is kept as its key. A recording reported by
            // both shards would count twice in the multiset but only once in the set below.
            converted.insert(line.substr(0, line.find("\", ")));
        }
    }
    EXPECT_EQ(converted.size(), 8u);
    EXPECT_EQ(std::set<std::string>(converted.begin(), converted.end()).size(), 8u) << "each once";
    // 8 recordings + 8 outputs + 2 reports = 18; the reports lie in the work folder, outside out.
    EXPECT_EQ(Listing().size(), 8u + 8u + 2u);  // recordings, outputs, reports
}

TEST_F(RecconvWindowsTest, FailuresAreToldAndExitCodesAreThoseDocumented) {
    Copy("0001.DAT", "in/0001.DAT");
    // An empty recording, which must fail with "no audio".
    WriteAll(Path("in/P-empty.DAT"), {});
    fs::create_directories(Path("out/0001.wav"));  // a folder where the output would go
    const RunResult failed = Run({"--report", "r.jsonl", "-d", "out", "in"});
    // Exit code 1 when some recordings fail; both fail here.
    EXPECT_EQ(failed.exitCode, 1u);
    EXPECT_NE(failed.err.find("P-empty.DAT: no audio"), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("0001.DAT"), std::string::npos) << failed.err;
    const std::string report = Text(Path("r.jsonl"));
    // One report line for each of the two recordings, and neither line says converted.
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2) << report;
    EXPECT_EQ(report.find("\"status\": \"converted\""), std::string::npos) << report;
    EXPECT_TRUE(TemporariesBelow("out").empty());

    // Exit code 2 for a bad command line: an unknown format, an unknown option, or an option this
    // build lacks.
    EXPECT_EQ(Run({"--to", "ogg", "in"}).exitCode, 2u);
    EXPECT_EQ(Run({"--no-such-option"}).exitCode, 2u);
    const RunResult denoise = Run({"--denoise", "in"});  // the hiss reduction is the Linux build's only
    EXPECT_EQ(denoise.exitCode, 2u);
    EXPECT_NE(denoise.err.find("--denoise is not available in this build"), std::string::npos) << denoise.err;
    const RunResult version = Run({"--version"});
    EXPECT_EQ(version.exitCode, 0u);
    EXPECT_EQ(version.out, std::string("recconv ") + RECPLAY_VERSION + " (Windows x86-64)\n");
}

TEST_F(RecconvWindowsTest, AnOutputThisRunMadeIsNeverReplaced) {
    // Windows folds case: X.DAT and x.DAT (as a Linux share may hold them) would both become X.wav.
    // Wine folds case as Windows does, so the two were made beside each other from Linux (ctest's
    // fixture windows.case_names).
    const fs::path folder = U8(std::string("Z:") + RECPLAY_CASE_FOLDER);
    std::set<std::string> names;
    if (fs::exists(folder / "in"))
        for (const auto& entry : fs::directory_iterator(folder / "in"))
            names.insert(Utf8Of(entry.path().filename()));
    // The test runs only where the fixture has left exactly these two names; anywhere else it is
    // skipped, not failed.
    if (names != std::set<std::string>{"X.DAT", "x.DAT"})
        GTEST_SKIP() << "no X.DAT beside x.DAT (run under ctest)";
    // With -j 1 the recordings are taken one at a time, and the expected message names in/X.DAT as
    // the one that made X.wav first.
    const RunResult run = Child(folder, {"-j", "1", "-d", "out", "in"}).Wait();
    EXPECT_EQ(run.exitCode, 1u) << run.err;
    EXPECT_NE(run.err.find("x.DAT: same output as in/X.DAT"), std::string::npos) << run.err;
    const Bytes wav = ReadAll(folder / "out/X.wav");
    EXPECT_EQ(wav.size(), 44 + Reference("0001.DAT").size()) << "the first one made stays";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder / "out"))
        left.push_back(Utf8Of(entry.path().filename()));
    EXPECT_EQ(left, std::vector<std::string>{"X.wav"}) << "one output, no temporary";
}

TEST_F(RecconvWindowsTest, TemporariesOfGoneProcessesAreRemovedOthersKept) {
    Copy("0001.DAT", "in/0001.DAT");
    char host[256] = {};
    DWORD size = sizeof host;
    ::GetComputerNameExA(ComputerNameDnsHostname, host, &size);
    // A process id taken to be gone, and, on the next line, this test's own id, which stays alive
    // for the whole run. Both names carry this machine's host name.
    const std::string gone = "out/.0001.wav.recconv-999999@" + std::string(host) + ".aB3dE9.tmp";
    const std::string alive =
        "out/.0001.wav.recconv-" + std::to_string(::GetCurrentProcessId()) + "@" + host + ".xY7zQ1.tmp";
    WriteAll(Path(gone), Bytes(10, 1));
    WriteAll(Path(alive), Bytes(10, 2));
    const RunResult run = Run({"-d", "out", "in"});
    ASSERT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_FALSE(fs::exists(Path(gone))) << "its process is gone";
    EXPECT_TRUE(fs::exists(Path(alive))) << "its process (this test) still runs";
}

TEST_F(RecconvWindowsTest, CtrlCRemovesTheOutputsInFlightAndSaysSo) {
    MakeLongRecording("in/long.DAT");
    // A console of its own, as a user's window; this test joins it to press Ctrl+C there.
    Child child(root_, {"-j", "1", "--to", "flac", "-d", "out", "in"}, CREATE_NEW_CONSOLE);
    ASSERT_TRUE(child.Started());
    // The key is pressed once the temporary is there.
    ASSERT_TRUE(WaitForTemporary("out")) << "no temporary appeared";
    ::FreeConsole();
    // Leaves this process's own console and joins the child's. GetLastError is read right after
    // each call, so the skip message can tell which step failed.
    const bool attached = ::AttachConsole(child.Id()) != 0;
    const DWORD attachError = ::GetLastError();
    ::SetConsoleCtrlHandler(nullptr, TRUE);  // the test itself ignores the key
    // Process group 0 sends the key to every process on the console, this one included, which is
    // why the line above makes this process ignore it.
    const bool sent = attached && ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != 0;
    const DWORD sendError = ::GetLastError();
    // Waits before leaving the console and restoring Ctrl+C handling, so this process ignores the
    // key until the child has ended.
    const RunResult run = child.Wait();
    ::FreeConsole();
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    // When the key could not be sent, the test is skipped after the child has finished on its own.
    if (!sent)
        GTEST_SKIP() << "no console to press Ctrl+C in (attach " << attached << " error " << attachError
                     << ", send error " << sendError << "); recconv exited " << run.exitCode;
    // 130 is the exit code expected for a run interrupted by Ctrl+C.
    EXPECT_EQ(run.exitCode, 130u) << run.err;
    EXPECT_NE(run.err.find("interrupted (Ctrl+C); outputs in flight removed"), std::string::npos) << run.err;
    EXPECT_TRUE(TemporariesBelow("out").empty());
    // Neither the temporary nor a finished output of the interrupted recording remains.
    EXPECT_FALSE(fs::exists(Path("out/long.flac")));
}

// The text of the console this process is attached to, row by row; none when the console keeps no
// screen to read (Wine's without a display).
std::optional<std::string> ConsoleText() {
    // CONOUT$ opens the active screen buffer of the console this process is attached to, whatever
    // the standard handles point at.
    const HANDLE screen = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    if (screen == INVALID_HANDLE_VALUE)
        return std::nullopt;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(screen, &info)) {
        ::CloseHandle(screen);
        return std::nullopt;
    }
    std::string text;
    // Each row is read at the buffer's full width, and every row of the buffer is read, not only
    // the visible window.
    std::wstring row(static_cast<std::size_t>(info.dwSize.X), L' ');
    for (SHORT y = 0; y < info.dwSize.Y; ++y) {
        DWORD read = 0;
        ::ReadConsoleOutputCharacterW(screen, row.data(), static_cast<DWORD>(row.size()), COORD{0, y}, &read);
        // Trailing spaces are cut. For a blank row find_last_not_of gives npos, and npos + 1 wraps
        // to 0, so the row becomes empty and is skipped below.
        const std::wstring trimmed = row.substr(0, row.find_last_not_of(L' ') + 1);
        // The same two-call sizing as Wide, in the opposite direction.
        const int n = ::WideCharToMultiByte(CP_UTF8, 0, trimmed.data(), static_cast<int>(trimmed.size()), nullptr, 0,
                                            nullptr, nullptr);
        std::string line(static_cast<std::size_t>(n), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, trimmed.data(), static_cast<int>(trimmed.size()), line.data(), n, nullptr,
                              nullptr);
        if (!line.empty()) {
            text += line;
            text += '\n';
        }
    }
    ::CloseHandle(screen);
    return text;
}

TEST_F(RecconvWindowsTest, TheProgressBarIsDrawnOnAConsoleAndGivesWayToTheSummary) {
    MakeLongRecording("in/long.DAT");
    Copy("0001.DAT", "in/short.DAT");
    // With toConsole, output goes to the new console rather than to the files, so the bar is drawn
    // where ConsoleText reads it.
    Child child(root_, {"-j", "1", "--to", "flac", "-d", "out", "in"}, CREATE_NEW_CONSOLE, true);
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(WaitForTemporary("out")) << "no temporary appeared";
    ::FreeConsole();
    if (!::AttachConsole(child.Id())) {
        child.Wait();
        GTEST_SKIP() << "cannot join recconv's console (error " << ::GetLastError() << ")";
    }
    // Also confirms that the console this process has just joined can be read at all before
    // polling it.
    if (!ConsoleText()) {
        child.Wait();
        ::FreeConsole();
        GTEST_SKIP() << "recconv's console keeps no screen to read (Wine without a display)";
    }
    // The bar comes within a fraction of a second and stays while the recording is converted.
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // Polls every 20 ms, for at most a minute, until the bar's "/2 files" counter appears.
    while (seen.find("/2 files") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        seen = ConsoleText().value_or("");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const RunResult run = child.Wait();
    const std::string after = ConsoleText().value_or("");  // still there: this test holds the console
    ::FreeConsole();
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_NE(seen.find("["), std::string::npos) << seen;
    EXPECT_NE(seen.find("/2 files"), std::string::npos) << seen;
    EXPECT_NE(after.find("recconv: 2 converted, 0 skipped, 0 failed"), std::string::npos) << after;
    // No "files" anywhere on the screen means the bar's line was cleared, not merely written over
    // by the summary.
    EXPECT_EQ(after.find("files"), std::string::npos) << "the bar is cleared:\n" << after;
    // An escape character would appear as text if the console printed the sequences instead of
    // acting on them.
    EXPECT_EQ(after.find("\x1b"), std::string::npos) << "escape sequences are read, not shown:\n" << after;
}

TEST_F(RecconvWindowsTest, MarksAreExportedFromTheUsersDatabaseByContent) {
    // The database is found through this variable, both in this process and in the child that
    // inherits it, so it lands in the test's 数据 folder.
    const ScopedVariable data(L"XDG_DATA_HOME", Path("数据").wstring());
    Copy("P-0003.DAT", "calls/P-0003.DAT");
    Copy("P-0003.DAT", "改名/P-改名.DAT");
    {
        // The store goes out of scope at the end of the block, before recconv opens the same
        // database.
        recplay::MarksStore store;
        ASSERT_TRUE(store.Open(recplay::DefaultMarksDatabase())) << store.LastError();
        // The mark is tied to the recording's identity from its content, so the copy under another
        // name in 改名 carries the same mark.
        const auto call = recplay::IdentifyRecording(Utf8Of(Path("calls/P-0003.DAT")), nullptr);
        ASSERT_TRUE(call);
        // A point mark at 5000 ms, which the CSV shows as 0:05 and 5.000.
        ASSERT_TRUE(store.AddMark(*call, 5000, "问候"));
    }
    ASSERT_TRUE(fs::exists(Path("数据/recplay/marks.sqlite")));
    // --marks writes CSV to standard output, with paths relative to the work folder and one row
    // for each recording that has a mark.
    const RunResult csv = Run({"--marks", "calls", "改名"});
    ASSERT_EQ(csv.exitCode, 0u) << csv.err;
    EXPECT_EQ(csv.out,
              "path,time,seconds,note,end,end_seconds,kind,reviewed,reviewed_by\n"
              "calls/P-0003.DAT,0:05,5.000,问候,,,point,,\n"
              "改名/P-改名.DAT,0:05,5.000,问候,,,point,,\n");
}

}  // namespace

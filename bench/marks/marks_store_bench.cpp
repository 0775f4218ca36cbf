// The marks store at the sizes a reviewer meets: a recording of one hour (14.6 MB of V-) and ten
// hours (146 MB) identified from the page cache and from the disk, and a folder of 5,000 one-minute
// calls identified for its list, read and remembered; 200,000 marks on one recording,
// read a page at a time, with one more added, edited, found and deleted; and the figures,
// reviewed state and mark counts of a folder of 20,000 calls in one query. Files go to
// $TMPDIR (or /tmp; about 700 MB, removed at the end): the disk case needs a real disk there, not
// tmpfs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "marks/marks_store.h"

namespace {

using recplay::MarksStore;
using recplay::RecordingIdentity;

std::string Scratch(const std::string& name) {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr ? tmp : "/tmp") + "/recplay-bench-marks-" + name;
}

// What the benchmark made is removed when it ends.
struct ScratchRemover {
    ~ScratchRemover() {
        const std::filesystem::path folder = std::filesystem::path(Scratch("x")).parent_path();
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            if (entry.path().filename().string().rfind("recplay-bench-marks-", 0) == 0)
                std::filesystem::remove_all(entry.path(), error);
    }
} g_scratchRemover;

// A recording of `seconds` of V- audio (4,055 bytes a second), written once and kept for the run.
std::string VRecording(int seconds) {
    const std::string path = Scratch("V-" + std::to_string(seconds) + ".DAT");
    const std::uint64_t size = 4055ULL * static_cast<std::uint64_t>(seconds);
    if (std::filesystem::exists(path) && std::filesystem::file_size(path) == size)
        return path;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::vector<unsigned char> block(1 << 20);
    std::uint64_t x = 88172645463325252ULL;
    for (std::uint64_t done = 0; done < size;) {
        for (auto& b : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            b = static_cast<unsigned char>(x);
        }
        const std::uint64_t n = std::min<std::uint64_t>(block.size(), size - done);
        std::fwrite(block.data(), 1, n, f);
        done += n;
    }
    std::fflush(f);
    ::fsync(::fileno(f));
    std::fclose(f);
    return path;
}

// Drops the file's pages from the page cache, so that the next read comes from the disk.
void DropFromCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

void BM_Identify(benchmark::State& state) {
    const int seconds = static_cast<int>(state.range(0));
    const bool fromDisk = state.range(1) != 0;
    const std::string path = VRecording(seconds);
    for (auto _ : state) {
        if (fromDisk) {
            state.PauseTiming();
            DropFromCache(path);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(recplay::IdentifyRecording(path, nullptr));
    }
    state.SetLabel(std::to_string(seconds / 3600) + " h, " + (fromDisk ? "disk" : "page cache"));
}
BENCHMARK(BM_Identify)
    ->Args({3600, 0})
    ->Args({36000, 0})
    ->Args({3600, 1})
    ->Args({36000, 1})
    ->Unit(benchmark::kMillisecond);

constexpr int kManyMarks = 200'000;

// A database holding 200,000 marks on one recording (one with a 5 MB note) and 20,000 recordings
// with figures, reviewed state and a mark each; made once for the run.
struct Fixture {
    std::string database = Scratch("marks.sqlite");
    RecordingIdentity call{123456789, 0xABCDEF, 1, 2};
    std::vector<RecordingIdentity> folder;
    std::int64_t longNoteId = 0;

    Fixture() {
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(database + suffix);
        MarksStore store;
        if (!store.Open(database))
            std::abort();
        store.Close();
        for (int i = 0; i < 20'000; ++i)
            folder.push_back({static_cast<std::uint64_t>(100'000 + i), static_cast<std::uint64_t>(i) * 7919, 0, 0});
        sqlite3* db = nullptr;
        sqlite3_open(database.c_str(), &db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO marks (recording, position_ms, note, created) VALUES (?1, ?2, ?3, 0)", -1,
                           &insert, nullptr);
        const std::string key = call.Key();
        const std::string bigNote(5 << 20, 'x');
        for (int i = 0; i < kManyMarks; ++i) {
            const std::string note = i == kManyMarks / 3 ? bigNote : "mark number " + std::to_string(i);
            sqlite3_bind_text(insert, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 2, (static_cast<std::int64_t>(i) * 7919) % (36'000'000));
            sqlite3_bind_text(insert, 3, note.data(), static_cast<int>(note.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            sqlite3_reset(insert);
            if (i == kManyMarks / 3)
                longNoteId = sqlite3_last_insert_rowid(db);
        }
        sqlite3_finalize(insert);
        sqlite3_prepare_v2(db,
                           "INSERT INTO figures VALUES (?1, 1, 480000, 300000, 40000, -23.5, -2.25, 0);"
                           "",
                           -1, &insert, nullptr);
        sqlite3_stmt* reviewed = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO reviewed VALUES (?1, 1700000000, 0)", -1, &reviewed, nullptr);
        // Every call of the folder seen before, half of them shorter than 64 KiB: what a new
        // recording's growth check has to look through.
        sqlite3_stmt* identity = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO identities VALUES (?1, ?1, ?2, ?3)", -1, &identity, nullptr);
        for (std::size_t i = 0; i < folder.size(); ++i) {
            sqlite3_bind_text(identity, 1, folder[i].Key().c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(identity, 2, static_cast<std::int64_t>(i % 2 == 0 ? 1000 + i : 100'000 + i));
            sqlite3_bind_int64(identity, 3, static_cast<std::int64_t>(i * 0x9E3779B97F4A7C15ULL >> 1));
            sqlite3_step(identity);
            sqlite3_reset(identity);
        }
        sqlite3_finalize(identity);
        sqlite3_stmt* mark = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO marks (recording, position_ms, note, created) VALUES (?1, 5, '', 0)", -1,
                           &mark, nullptr);
        for (const RecordingIdentity& r : folder) {
            const std::string k = r.Key();
            for (sqlite3_stmt* s : {insert, reviewed, mark}) {
                sqlite3_bind_text(s, 1, k.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_step(s);
                sqlite3_reset(s);
            }
        }
        for (sqlite3_stmt* s : {insert, reviewed, mark})
            sqlite3_finalize(s);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
};

Fixture& Data() {
    static Fixture fixture;
    return fixture;
}

MarksStore& Store() {
    static MarksStore store;
    if (!store.IsOpen() && !store.Open(Data().database))
        std::abort();
    return store;
}

void BM_MarkCount(benchmark::State& state) {
    Store();  // made before the clock runs
    for (auto _ : state)
        benchmark::DoNotOptimize(Store().MarkCount(Data().call));
}
BENCHMARK(BM_MarkCount)->Unit(benchmark::kMillisecond);

// A page of 100 rows at the start, the middle and the end of the order.
void BM_MarksPage(benchmark::State& state) {
    Store();
    for (auto _ : state)
        benchmark::DoNotOptimize(Store().MarksPage(Data().call, state.range(0), 100));
}
BENCHMARK(BM_MarksPage)->Arg(0)->Arg(kManyMarks / 2)->Arg(kManyMarks - 100)->Unit(benchmark::kMillisecond);

// The same pages by keyset: after the mark that ends the page before.
void BM_MarksAfter(benchmark::State& state) {
    const auto before = Store().MarksPage(Data().call, state.range(0) - 1, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(Store().MarksAfter(Data().call, before.at(0).positionMs, before.at(0).id, 100));
}
BENCHMARK(BM_MarksAfter)->Arg(1)->Arg(kManyMarks / 2)->Arg(kManyMarks - 100)->Unit(benchmark::kMillisecond);

// Every mark at once, notes whole (the 5 MB one too): what the window read at every change before.
void BM_AllMarks(benchmark::State& state) {
    Store();
    for (auto _ : state)
        benchmark::DoNotOptimize(Store().Marks(Data().call));
}
BENCHMARK(BM_AllMarks)->Unit(benchmark::kMillisecond);

// M pressed: one mark added, its row found for the view, its note typed, and (undo's other half)
// deleted; each a transaction of its own, on the disk.
void BM_AddFindEditDelete(benchmark::State& state) {
    Store();
    std::int64_t at = 1'234'567;
    for (auto _ : state) {
        const auto id = Store().AddMark(Data().call, at += 1000, "");
        benchmark::DoNotOptimize(Store().MarkRow(Data().call, *id));
        Store().SetNote(*id, "typed");
        Store().DeleteMark(*id);
    }
}
BENCHMARK(BM_AddFindEditDelete)->Unit(benchmark::kMillisecond);

void BM_AddMark(benchmark::State& state) {
    Store();
    std::int64_t at = 2'345'678;
    std::vector<std::int64_t> added;
    for (auto _ : state)
        added.push_back(*Store().AddMark(Data().call, at += 1000, ""));
    for (const std::int64_t id : added)
        Store().DeleteMark(id);
}
BENCHMARK(BM_AddMark)->Unit(benchmark::kMillisecond);

void BM_MarkRowDeep(benchmark::State& state) {
    const auto last = Store().MarksPage(Data().call, kManyMarks - 1, 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(Store().MarkRow(Data().call, last.at(0).id));
}
BENCHMARK(BM_MarkRowDeep)->Unit(benchmark::kMillisecond);

// The page that holds the 5 MB note: its first characters only.
void BM_PageWithLongNote(benchmark::State& state) {
    Store();
    const std::int64_t row = *Store().MarkRow(Data().call, Data().longNoteId);
    for (auto _ : state) {
        const auto page = Store().MarksPage(Data().call, row, 100);
        if (page.empty() || !page.front().noteCut)
            state.SkipWithError("the long note is not cut");
    }
}
BENCHMARK(BM_PageWithLongNote)->Unit(benchmark::kMillisecond);

// Opening a recording never seen before, one hour or ten: identified, and its earlier versions
// looked for among 20,000 known calls (none found).
void BM_IdentifyAndRecogniseNew(benchmark::State& state) {
    Store();
    const std::string path = VRecording(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto identity = recplay::IdentifyRecording(path, nullptr);
        if (!Store().Recognise(*identity, path))
            state.SkipWithError(Store().LastError().c_str());
    }
}
BENCHMARK(BM_IdentifyAndRecogniseNew)->Arg(3600)->Arg(36000)->Unit(benchmark::kMillisecond);

// A folder of 5,000 one-minute GSM calls (102,000 bytes each), made once for the run and left
// alone long enough to be trusted by their times.
const std::vector<std::string>& OneMinuteCalls() {
    static const std::vector<std::string> paths = [] {
        const std::string folder = Scratch("folder");
        std::filesystem::create_directories(folder);
        std::vector<std::string> made;
        std::vector<unsigned char> bytes(102'000);
        std::uint64_t x = 0x2545F4914F6CDD1DULL;
        for (int i = 0; i < 5'000; ++i) {
            const std::string path = folder + "/" + std::to_string(i) + ".DAT";
            if (!std::filesystem::exists(path)) {
                for (auto& b : bytes) {
                    x ^= x << 13;
                    x ^= x >> 7;
                    x ^= x << 17;
                    b = static_cast<unsigned char>(x);
                }
                std::FILE* f = std::fopen(path.c_str(), "wb");
                std::fwrite(bytes.data(), 1, bytes.size(), f);
                std::fclose(f);
            }
            made.push_back(path);
        }
        struct stat st {};
        ::stat(made.back().c_str(), &st);
        while (std::time(nullptr) <= st.st_ctim.tv_sec + 2)
            ::usleep(100'000);
        return made;
    }();
    return paths;
}

// Identifying a folder's files: every file read (the first opening), and from what the store
// remembered (every later one).
void BM_IdentifyFolder(benchmark::State& state) {
    const bool remembered = state.range(0) != 0;
    const auto& paths = OneMinuteCalls();
    const std::string database = Scratch("files.sqlite");
    for (auto _ : state) {
        state.PauseTiming();
        if (!remembered)
            for (const char* suffix : {"", "-wal", "-shm"})
                std::filesystem::remove(database + suffix);
        MarksStore store;
        store.Open(database);
        if (remembered)
            store.IdentifyFiles(paths);
        state.ResumeTiming();
        const auto found = store.IdentifyFiles(paths);
        if (!found.back())
            state.SkipWithError("a file was not identified");
    }
    state.SetLabel(remembered ? "remembered" : "read");
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(paths.size()));
}
BENCHMARK(BM_IdentifyFolder)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A folder's list: figures, reviewed and mark counts of 20,000 calls in one query.
void BM_FolderStates(benchmark::State& state) {
    Store();
    for (auto _ : state) {
        const auto states = Store().States(Data().folder, 1);
        if (states.size() != Data().folder.size() || !states.back().figures)
            state.SkipWithError("figures missing");
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Data().folder.size()));
}
BENCHMARK(BM_FolderStates)->Unit(benchmark::kMillisecond);

}  // namespace

#include "marks/marks_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include <cerrno>

#include "platform/fnv1a.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace recplay {
namespace {

// The first layout's identity read this much at each end; the new one keeps the same ends so that
// both come from one reading.
constexpr std::uint64_t kEndBytes = 64 * 1024;
constexpr std::uint64_t kPageBytes = 4096;
constexpr std::uint64_t kInteriorPages = (kIdentityWholeBytes - 2 * kEndBytes) / kPageBytes;  // 32
static_assert(kInteriorPages == 32);

// Shorter versions of a recording tried by Recognise: each costs one more identification.
constexpr int kMaxGrowthCandidates = 4;

// The layout's history, oldest first: step N brings a database from version N to N + 1 in one
// transaction, so adding a version is adding a step here (and a test that opens the one before it).
// Version 1's tables were made before versions were kept: such a database reads user_version 0, and
// its step only adds what is missing, so it ends at version 1 with every mark and place it held.
constexpr const char* kMigrations[] = {
    // 0 -> 1: the marks and the places recordings were left at.
    R"(
CREATE TABLE IF NOT EXISTS marks (
  id INTEGER PRIMARY KEY,
  recording TEXT NOT NULL,
  position_ms INTEGER NOT NULL,
  note TEXT NOT NULL DEFAULT '',
  created INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS marks_of_recording ON marks (recording, position_ms);
CREATE TABLE IF NOT EXISTS resume (
  recording TEXT PRIMARY KEY,
  position_ms INTEGER NOT NULL,
  length_ms INTEGER NOT NULL,
  updated INTEGER NOT NULL
);
)",
    // 1 -> 2: spans (end_ms; none: a place, as every mark so far) and their kind (0 plain, 1
    // redact); the identities a recording was seen under, each linked to the key its marks and
    // place are kept under (rows so far stay under the first layout's keys until claimed); whether
    // a call was reviewed (by: 0 played to its end, 1 the reviewer) and its analysis figures, both
    // under the exact identity's key; the identities of files as last read (`files`, see
    // IdentifyFiles). (The marks' index already ends with the id, as every
    // index of a table with a rowid does: a page of marks is read in order from it.)
    R"(
ALTER TABLE marks ADD COLUMN end_ms INTEGER CHECK (end_ms IS NULL OR end_ms > position_ms);
ALTER TABLE marks ADD COLUMN kind INTEGER NOT NULL DEFAULT 0 CHECK (kind IN (0, 1));
CREATE TABLE identities (
  key TEXT PRIMARY KEY,
  owner TEXT NOT NULL,
  size INTEGER NOT NULL,
  head INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX identities_by_head ON identities (head, size);
CREATE INDEX identities_by_size ON identities (size, head);
CREATE INDEX identities_of_owner ON identities (owner);
CREATE TABLE reviewed (
  recording TEXT PRIMARY KEY,
  at INTEGER NOT NULL,
  by INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE figures (
  recording TEXT PRIMARY KEY,
  analysis INTEGER NOT NULL,
  samples INTEGER NOT NULL,
  speech_samples INTEGER NOT NULL,
  longest_silence_samples INTEGER NOT NULL,
  integrated_lufs REAL,
  true_peak_dbtp REAL,
  updated INTEGER NOT NULL
) WITHOUT ROWID;
CREATE TABLE files (
  device INTEGER NOT NULL,
  inode INTEGER NOT NULL,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  ctime_ns INTEGER NOT NULL,
  hash INTEGER NOT NULL,
  head INTEGER NOT NULL,
  legacy INTEGER NOT NULL,
  PRIMARY KEY (device, inode)
) WITHOUT ROWID;
)",
};

// One prepared statement, finalized whatever path leaves the scope.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return ok_; }
    Statement& Bind(int index, std::int64_t value) {
        ok_ = ok_ && sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
        return *this;
    }
    Statement& Bind(int index, const std::string& text) {
        ok_ = ok_ && sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) ==
                         SQLITE_OK;
        return *this;
    }
    Statement& Bind(int index, std::optional<std::int64_t> value) {
        return value ? Bind(index, *value) : BindNull(index);
    }
    Statement& Bind(int index, std::optional<double> value) {
        if (!value)
            return BindNull(index);
        ok_ = ok_ && sqlite3_bind_double(stmt_, index, *value) == SQLITE_OK;
        return *this;
    }
    Statement& BindNull(int index) {
        ok_ = ok_ && sqlite3_bind_null(stmt_, index) == SQLITE_OK;
        return *this;
    }
    // For the next row of values: the bindings stay until bound anew.
    bool Reset() { return ok_ && sqlite3_reset(stmt_) == SQLITE_OK; }
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return ok_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
    bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::optional<std::int64_t> OptionalInt(int column) const {
        return IsNull(column) ? std::nullopt : std::optional(Int(column));
    }
    std::optional<double> OptionalReal(int column) const {
        return IsNull(column) ? std::nullopt : std::optional(sqlite3_column_double(stmt_, column));
    }
    std::string Text(int column) const {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        return text == nullptr ? std::string()
                               : std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    bool ok_ = false;
};

std::int64_t Now() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

// SQLite keeps 64-bit signed integers; a hash is kept as the same 64 bits.
std::int64_t AsStored(std::uint64_t value) {
    return static_cast<std::int64_t>(value);  // modulo 2^64 (C++20)
}

MarksErrorKind KindOf(int sqliteCode) {
    switch (sqliteCode & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return MarksErrorKind::Locked;
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT: return MarksErrorKind::NotADatabase;
        case SQLITE_FULL: return MarksErrorKind::Full;
        case SQLITE_READONLY:
        case SQLITE_PERM: return MarksErrorKind::ReadOnly;
        default: return MarksErrorKind::Other;
    }
}

// Reads `count` bytes at `offset` into `to`; fewer when the file ends first. False on a read error.
bool ReadAt(int fd, std::uint64_t offset, std::uint64_t count, std::vector<std::uint8_t>& to) {
    to.resize(static_cast<std::size_t>(count));
    std::uint64_t done = 0;
    while (done < count) {
        const std::ptrdiff_t got = ReadDescriptorAt(fd, to.data() + done, count - done, offset + done);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        done += static_cast<std::uint64_t>(got);
    }
    to.resize(static_cast<std::size_t>(done));
    return true;
}

// A descriptor closed whatever path leaves the scope.
struct Descriptor {
    int fd = -1;
    Descriptor(const std::string& path, int* err) : fd(OpenDescriptor(path, OpenFor::ReadingNoWait, err)) {}
    ~Descriptor() {
        if (fd >= 0)
            CloseDescriptor(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

// The size's eight bytes, least significant first (the first layout hashed them as a little-endian
// machine holds them in memory, which is the same).
std::uint64_t HashSize(std::uint64_t hash, std::uint64_t size) {
    std::array<std::uint8_t, 8> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(size >> (8 * i));
    return Fnv1a64Add(hash, bytes);
}

// Where the interior page `i` of a recording of `size` bytes starts (size > kIdentityWholeBytes).
std::uint64_t InteriorPage(std::uint64_t size, std::uint64_t i) {
    const std::uint64_t span = size - 2 * kEndBytes - kPageBytes;  // the pages' starts lie in [0, span]
    const std::uint64_t gaps = kInteriorPages - 1;
    // span / gaps * i + span % gaps * i / gaps, without the product overflowing
    return kEndBytes + span / gaps * i + span % gaps * i / gaps;
}

// A page's rows: id, position, note, end, kind, whether the note was cut. None on a failure.
std::optional<std::vector<Mark>> ReadMarkRows(Statement& query) {
    std::vector<Mark> marks;
    int step;
    while ((step = query.Step()) == SQLITE_ROW) {
        marks.emplace_back(query.Int(0), query.Int(1), query.Text(2), query.OptionalInt(3),
                           query.Int(4) == 1 ? MarkKind::Redact : MarkKind::Plain, query.Int(5) != 0);
    }
    if (step != SQLITE_DONE)
        return std::nullopt;
    return marks;
}

}  // namespace

const int kMarksSchemaVersion = static_cast<int>(std::size(kMigrations));

const char* MarksErrorKindName(MarksErrorKind kind) {
    switch (kind) {
        case MarksErrorKind::None: return "none";
        case MarksErrorKind::Locked: return "locked";
        case MarksErrorKind::NotADatabase: return "not a database";
        case MarksErrorKind::Full: return "full";
        case MarksErrorKind::ReadOnly: return "read-only";
        case MarksErrorKind::TooNew: return "too new";
        case MarksErrorKind::Other: break;
    }
    return "other";
}

std::string RecordingIdentity::Key() const {
    char text[56];
    std::snprintf(text, sizeof text, "v2:%llu-%016llx", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(hash));
    return text;
}

std::string RecordingIdentity::LegacyKey() const {
    char text[48];
    std::snprintf(text, sizeof text, "%llu-%016llx", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(legacyHash));
    return text;
}

std::optional<RecordingIdentity> IdentifyRecording(const std::string& path, FileError* error,
                                                   std::optional<std::uint64_t> prefixBytes) {
    // Opened without waiting: a FIFO given by mistake must not hold the caller; it is refused below.
    int err = 0;
    const Descriptor file(path, &err);
    if (file.fd < 0) {
        FailWith(error, path, err);
        return std::nullopt;
    }
    const int fd = file.fd;
    const std::optional<PathStatus> st = StatusOfDescriptor(fd);
    if (!st || st->kind != PathKind::RegularFile) {
        Fail(error, path, "not a regular file", FileErrorKind::NotRegular);
        return std::nullopt;
    }
    RecordingIdentity identity;
    identity.size = st->size;
    if (prefixBytes && *prefixBytes <= identity.size)
        identity.size = *prefixBytes;
    const std::uint64_t size = identity.size;

    // The parts read, in order: all of it, or the head, the interior pages and the tail.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> parts;
    if (size <= kIdentityWholeBytes) {
        parts.emplace_back(0, size);
    } else {
        parts.emplace_back(0, kEndBytes);
        for (std::uint64_t i = 0; i < kInteriorPages; ++i)
            parts.emplace_back(InteriorPage(size, i), kPageBytes);
        parts.emplace_back(size - kEndBytes, kEndBytes);
        // Asked for at once, the pages are fetched side by side rather than one seek after another.
        for (const auto& [offset, count] : parts)
            AdviseWillRead(fd, offset, count);
    }
    std::uint64_t hash = kFnv1a64Start;
    std::uint64_t legacy = kFnv1a64Start;
    std::vector<std::uint8_t> bytes;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const auto [offset, count] = parts[p];
        if (!ReadAt(fd, offset, count, bytes)) {
            FailWith(error, path, errno);
            return std::nullopt;
        }
        const std::span<const std::uint8_t> read(bytes);
        hash = Fnv1a64Add(hash, read);
        if (p == 0)
            identity.head = Fnv1a64Add(kFnv1a64Start, read.first(std::min<std::size_t>(read.size(), kEndBytes)));
        // The first layout: the first 64 KiB and the last 64 KiB, or the whole file when it is no
        // longer than both.
        if (parts.size() == 1 && read.size() > 2 * kEndBytes)
            legacy = Fnv1a64Add(Fnv1a64Add(legacy, read.first(kEndBytes)), read.last(kEndBytes));
        else if (parts.size() == 1 || p == 0 || p + 1 == parts.size())
            legacy = Fnv1a64Add(legacy, read);
    }
    identity.hash = HashSize(hash, size);
    identity.legacyHash = HashSize(legacy, size);
    return identity;
}

MarksStore::~MarksStore() {
    Close();
}

void MarksStore::Close() {
    if (db_ != nullptr)
        sqlite3_close_v2(db_);
    db_ = nullptr;
    owners_.clear();
}

bool MarksStore::FailAs(MarksErrorKind kind, const std::string& message) {
    kind_ = kind;
    error_ = message;
    Log(kLogMarks, LogLevel::Warning,
        [&] { return "marks database: " + error_ + " (" + MarksErrorKindName(kind_) + ")"; });
    return false;
}

bool MarksStore::Fail(const std::string& what) {
    if (db_ == nullptr)
        return FailAs(MarksErrorKind::Other, what);
    return FailAs(KindOf(sqlite3_extended_errcode(db_)), what + ": " + sqlite3_errmsg(db_));
}

bool MarksStore::Exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK || Fail(path_);
}

std::optional<int> MarksStore::SchemaVersion() {
    Statement query(db_, "PRAGMA user_version");
    if (query.Step() != SQLITE_ROW) {
        Fail(path_);
        return std::nullopt;
    }
    return static_cast<int>(query.Int(0));
}

bool MarksStore::Migrate(bool readOnly) {
    // The version is the first read: a file that is no database says so here, and is left alone.
    std::optional<int> version = SchemaVersion();
    if (!version)
        return false;
    const auto tooNew = [&] {
        return FailAs(MarksErrorKind::TooNew, path_ + ": made by a newer version of the program (layout " +
                                                  std::to_string(*version) + ", this one knows up to " +
                                                  std::to_string(kMarksSchemaVersion) + "); left as it is");
    };
    if (*version > kMarksSchemaVersion)
        return tooNew();
    if (*version == kMarksSchemaVersion)
        return true;
    // A reader changes nothing: it reads an older layout as it is (version 1's tables must be there).
    if (readOnly) {
        schema_ = *version;
        return Exec("SELECT count(*) FROM marks, resume WHERE 0");
    }
    // Taken for writing before the version is read again: two instances starting at once migrate
    // once, one after the other.
    if (!Exec("BEGIN IMMEDIATE"))
        return false;
    version = SchemaVersion();
    bool ok = version.has_value();
    if (ok && *version > kMarksSchemaVersion)
        ok = tooNew();
    for (int step = version.value_or(0); ok && step < kMarksSchemaVersion; ++step)
        ok = Exec(kMigrations[step]) && Exec(("PRAGMA user_version = " + std::to_string(step + 1)).c_str());
    if (ok)
        return Exec("COMMIT");
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}

void MarksStore::UseWriteAheadLog() {
    if (OnNetworkFileSystem(path_))
        return;
    // Needs the database to itself for a moment; when another program holds it, the next opening
    // tries again (the store works in either mode).
    Statement mode(db_, "PRAGMA journal_mode = WAL");
    if (mode.Step() != SQLITE_ROW)
        Log(kLogMarks, LogLevel::Info, [&] { return "marks database: " + path_ + ": stays in rollback mode"; });
}

bool MarksStore::WriteAheadLog() {
    if (db_ == nullptr)
        return false;
    Statement mode(db_, "PRAGMA journal_mode");
    return mode.Step() == SQLITE_ROW && mode.Text(0) == "wal";
}

bool MarksStore::Open(const std::string& path, bool readOnly) {
    Close();
    error_.clear();
    kind_ = MarksErrorKind::None;
    path_ = path;
    readOnly_ = readOnly;
    schema_ = kMarksSchemaVersion;
    if (path.empty())
        return FailAs(MarksErrorKind::Other, "no folder for the database");
    const int mode = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(path.c_str(), &db_, mode | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
        Fail(path);
        Close();
        return false;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db_, 1);
    if (!Migrate(readOnly)) {
        Close();
        return false;
    }
    if (!readOnly)
        UseWriteAheadLog();
    Log(kLogMarks, LogLevel::Info, [&] {
        return "marks database: " + path + " opened" + (readOnly ? " to read" : "") + " (layout " +
               std::to_string(schema_) + ")";
    });
    return true;
}

std::string MarksStore::OwnerOf(const RecordingIdentity& recording) {
    const std::string key = recording.Key();
    if (const auto known = owners_.find(key); known != owners_.end())
        return known->second;
    if (schema_ < 2)
        return recording.LegacyKey();
    Statement query(db_, "SELECT owner FROM identities WHERE key = ?1");
    query.Bind(1, key);
    if (query.Step() == SQLITE_ROW)
        return query.Text(0);
    return key;
}

bool MarksStore::NoteIdentity(const RecordingIdentity& recording) {
    // What a longer version of the call is later found by; and a link Recognise found but could not
    // write (a busy database) is written with the first mark or place kept.
    Statement insert(db_, "INSERT OR IGNORE INTO identities (key, owner, size, head) VALUES (?1, ?2, ?3, ?4)");
    insert.Bind(1, recording.Key())
        .Bind(2, OwnerOf(recording))
        .Bind(3, AsStored(recording.size))
        .Bind(4, AsStored(recording.head));
    return insert.Step() == SQLITE_DONE || Fail("keeping a recording's identity");
}

bool MarksStore::Link(const RecordingIdentity& recording, const std::string& owner) {
    Log(kLogMarks, LogLevel::Info,
        [&] { return "marks database: " + recording.Key() + " keeps the marks of " + owner; });
    // Read through at once, whether or not it can be written now.
    owners_[recording.Key()] = owner;
    return readOnly_ || NoteIdentity(recording);
}

bool MarksStore::Recognise(const RecordingIdentity& recording, const std::string& path) {
    if (db_ == nullptr)
        return false;
    const std::string key = recording.Key();
    // An older layout read as it is knows only the first identities; a reader keeps its links in
    // memory; a writer tries again to write one that a busy database refused.
    if (schema_ < 2 || (readOnly_ && owners_.count(key) != 0))
        return true;
    if (const auto known = owners_.find(key); known != owners_.end())
        return Link(recording, known->second);
    {
        Statement known(db_, "SELECT 1 FROM identities WHERE key = ?1");
        known.Bind(1, key);
        const int step = known.Step();
        if (step == SQLITE_ROW)
            return true;
        if (step != SQLITE_DONE)
            return Fail("reading a recording's identity");
    }
    // Rows under the first layout's identity that no recording has claimed yet.
    {
        Statement legacy(db_,
                         "SELECT (EXISTS (SELECT 1 FROM marks WHERE recording = ?1) OR "
                         "EXISTS (SELECT 1 FROM resume WHERE recording = ?1)) AND "
                         "NOT EXISTS (SELECT 1 FROM identities WHERE owner = ?1)");
        legacy.Bind(1, recording.LegacyKey());
        if (legacy.Step() != SQLITE_ROW)
            return Fail("reading a recording's identity");
        if (legacy.Int(0) != 0)
            return Link(recording, recording.LegacyKey());
    }
    // A shorter version of this call: the same first 64 KiB (or, for one shorter than that, the
    // same whole bytes as this one's beginning) and a smaller size, the largest first.
    std::vector<std::pair<std::string, std::uint64_t>> candidates;  // owner, size
    std::vector<std::string> keys;
    {
        Statement longer(db_,
                         "SELECT key, owner, size FROM identities WHERE head = ?1 AND size >= ?2 AND size < ?3 "
                         "ORDER BY size DESC LIMIT ?4");
        longer.Bind(1, AsStored(recording.head))
            .Bind(2, AsStored(kEndBytes))
            .Bind(3, AsStored(recording.size))
            .Bind(4, std::int64_t{kMaxGrowthCandidates});
        int step;
        while ((step = longer.Step()) == SQLITE_ROW) {
            keys.push_back(longer.Text(0));
            candidates.emplace_back(longer.Text(1), static_cast<std::uint64_t>(longer.Int(2)));
        }
        if (step != SQLITE_DONE)
            return Fail("reading a recording's identity");
    }
    // Those shorter than 64 KiB are known by all their bytes: each is compared with as many bytes of
    // this file's beginning, hashed in one pass.
    {
        Statement shorter(db_, "SELECT size, head FROM identities WHERE size > 0 AND size < ?1 ORDER BY size");
        shorter.Bind(1, AsStored(std::min(recording.size, kEndBytes)));
        std::vector<std::uint8_t> first;
        bool read = false;
        std::uint64_t hash = kFnv1a64Start, hashed = 0;
        int step;
        while ((step = shorter.Step()) == SQLITE_ROW) {
            const auto size = static_cast<std::uint64_t>(shorter.Int(0));
            if (!read) {
                int err = 0;
                const Descriptor file(path, &err);
                if (file.fd < 0 || !ReadAt(file.fd, 0, std::min(recording.size, kEndBytes), first))
                    first.clear();
                read = true;
            }
            if (size > first.size())
                break;
            hash = Fnv1a64Add(hash, std::span(first).subspan(hashed, size - hashed));
            hashed = size;
            if (static_cast<std::uint64_t>(shorter.Int(1)) == hash) {
                // Rare: read from the table only then, the index alone serves the rest.
                Statement found(db_, "SELECT key, owner FROM identities WHERE size = ?1 AND head = ?2 LIMIT ?3");
                found.Bind(1, AsStored(size)).Bind(2, AsStored(hash)).Bind(3, std::int64_t{kMaxGrowthCandidates});
                while (found.Step() == SQLITE_ROW) {
                    keys.push_back(found.Text(0));
                    candidates.emplace_back(found.Text(1), size);
                }
            }
        }
        if (step != SQLITE_DONE && step != SQLITE_ROW)
            return Fail("reading a recording's identity");
    }
    // The longest first: the version marked last.
    std::vector<std::size_t> order(candidates.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return candidates[a].second > candidates[b].second; });
    for (std::size_t n = 0; n < order.size() && n < kMaxGrowthCandidates; ++n) {
        const std::size_t i = order[n];
        const auto shorter = IdentifyRecording(path, nullptr, candidates[i].second);
        if (shorter && shorter->size == candidates[i].second && shorter->Key() == keys[i])
            return Link(recording, candidates[i].first);
    }
    return true;
}

std::vector<Mark> MarksStore::Marks(const RecordingIdentity& recording) {
    if (db_ == nullptr)
        return {};
    Statement query(db_, schema_ < 2 ? "SELECT id, position_ms, note, NULL, 0, 0 FROM marks WHERE recording = ?1 "
                                       "ORDER BY position_ms, id"
                                     : "SELECT id, position_ms, note, end_ms, kind, 0 FROM marks WHERE recording = ?1 "
                                       "ORDER BY position_ms, id");
    query.Bind(1, OwnerOf(recording));
    if (auto marks = ReadMarkRows(query))
        return *std::move(marks);
    Fail("reading marks");
    return {};
}

std::vector<Mark> MarksStore::MarksPage(const RecordingIdentity& recording, std::int64_t offset, int limit) {
    // SQLite reads a negative limit as none at all.
    if (db_ == nullptr || schema_ < 2 || limit <= 0)
        return {};
    // Notes cut to their first characters, and whether that cut anything.
    Statement query(db_,
                    "SELECT id, position_ms, substr(note, 1, ?2), end_ms, kind, length(note) > ?2 FROM marks "
                    "WHERE recording = ?1 ORDER BY position_ms, id LIMIT ?3 OFFSET ?4");
    query.Bind(1, OwnerOf(recording))
        .Bind(2, std::int64_t{kNotePreviewChars})
        .Bind(3, std::int64_t{limit})
        .Bind(4, std::max<std::int64_t>(offset, 0));
    if (auto marks = ReadMarkRows(query))
        return *std::move(marks);
    Fail("reading marks");
    return {};
}

std::vector<Mark> MarksStore::MarksAfter(const RecordingIdentity& recording, std::int64_t positionMs, std::int64_t id,
                                         int limit) {
    // SQLite reads a negative limit as none at all.
    if (db_ == nullptr || schema_ < 2 || limit <= 0)
        return {};
    Statement query(db_,
                    "SELECT id, position_ms, substr(note, 1, ?2), end_ms, kind, length(note) > ?2 FROM marks "
                    "WHERE recording = ?1 AND (position_ms, id) > (?4, ?5) ORDER BY position_ms, id LIMIT ?3");
    query.Bind(1, OwnerOf(recording))
        .Bind(2, std::int64_t{kNotePreviewChars})
        .Bind(3, std::int64_t{limit})
        .Bind(4, positionMs)
        .Bind(5, id);
    if (auto marks = ReadMarkRows(query))
        return *std::move(marks);
    Fail("reading marks");
    return {};
}

std::optional<std::int64_t> MarksStore::MarkCount(const RecordingIdentity& recording) {
    if (db_ == nullptr)
        return std::nullopt;
    Statement query(db_, "SELECT count(*) FROM marks WHERE recording = ?1");
    query.Bind(1, OwnerOf(recording));
    if (query.Step() != SQLITE_ROW) {
        Fail("counting marks");
        return std::nullopt;
    }
    return query.Int(0);
}

std::optional<std::int64_t> MarksStore::MarkRow(const RecordingIdentity& recording, std::int64_t markId) {
    if (db_ == nullptr)
        return std::nullopt;
    const std::string owner = OwnerOf(recording);
    Statement mark(db_, "SELECT position_ms FROM marks WHERE id = ?1 AND recording = ?2");
    mark.Bind(1, markId).Bind(2, owner);
    const int found = mark.Step();
    if (found != SQLITE_ROW) {
        if (found != SQLITE_DONE)
            Fail("finding a mark");
        return std::nullopt;
    }
    // Two ranges of the index rather than one row-value comparison, which SQLite checks row by row.
    Statement before(db_,
                     "SELECT (SELECT count(*) FROM marks WHERE recording = ?1 AND position_ms < ?2) + "
                     "(SELECT count(*) FROM marks WHERE recording = ?1 AND position_ms = ?2 AND id < ?3)");
    before.Bind(1, owner).Bind(2, mark.Int(0)).Bind(3, markId);
    if (before.Step() != SQLITE_ROW) {
        Fail("finding a mark");
        return std::nullopt;
    }
    return before.Int(0);
}

std::optional<std::string> MarksStore::Note(std::int64_t markId) {
    if (db_ == nullptr)
        return std::nullopt;
    Statement query(db_, "SELECT note FROM marks WHERE id = ?1");
    query.Bind(1, markId);
    const int step = query.Step();
    if (step == SQLITE_ROW)
        return query.Text(0);
    if (step != SQLITE_DONE)
        Fail("reading a note");
    return std::nullopt;
}

std::optional<std::int64_t> MarksStore::AddMark(const RecordingIdentity& recording, std::int64_t positionMs,
                                                const std::string& note, std::optional<std::int64_t> endMs,
                                                MarkKind kind) {
    if (db_ == nullptr || !NoteIdentity(recording))
        return std::nullopt;
    Statement insert(db_,
                     "INSERT INTO marks (recording, position_ms, note, created, end_ms, kind) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    insert.Bind(1, OwnerOf(recording))
        .Bind(2, positionMs)
        .Bind(3, note)
        .Bind(4, Now())
        .Bind(5, endMs)
        .Bind(6, std::int64_t{kind == MarkKind::Redact});
    if (insert.Step() != SQLITE_DONE) {
        Fail("adding a mark");
        return std::nullopt;
    }
    return sqlite3_last_insert_rowid(db_);
}

bool MarksStore::PutMark(const RecordingIdentity& recording, const Mark& mark) {
    if (db_ == nullptr || !NoteIdentity(recording))
        return false;
    Statement insert(db_,
                     "INSERT OR REPLACE INTO marks (id, recording, position_ms, note, created, end_ms, kind) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    insert.Bind(1, mark.id)
        .Bind(2, OwnerOf(recording))
        .Bind(3, mark.positionMs)
        .Bind(4, mark.note)
        .Bind(5, Now())
        .Bind(6, mark.endMs)
        .Bind(7, std::int64_t{mark.kind == MarkKind::Redact});
    return insert.Step() == SQLITE_DONE || Fail("putting a mark back");
}

bool MarksStore::SetNote(std::int64_t markId, const std::string& note) {
    if (db_ == nullptr)
        return false;
    Statement update(db_, "UPDATE marks SET note = ?2 WHERE id = ?1");
    update.Bind(1, markId).Bind(2, note);
    return update.Step() == SQLITE_DONE || Fail("changing a note");
}

bool MarksStore::SetSpan(std::int64_t markId, std::int64_t positionMs, std::optional<std::int64_t> endMs,
                         MarkKind kind) {
    if (db_ == nullptr)
        return false;
    Statement update(db_, "UPDATE marks SET position_ms = ?2, end_ms = ?3, kind = ?4 WHERE id = ?1");
    update.Bind(1, markId).Bind(2, positionMs).Bind(3, endMs).Bind(4, std::int64_t{kind == MarkKind::Redact});
    return update.Step() == SQLITE_DONE || Fail("changing a mark's span");
}

bool MarksStore::DeleteMark(std::int64_t markId) {
    if (db_ == nullptr)
        return false;
    Statement remove(db_, "DELETE FROM marks WHERE id = ?1");
    remove.Bind(1, markId);
    return remove.Step() == SQLITE_DONE || Fail("deleting a mark");
}

std::optional<MarksStore::Resume> MarksStore::ResumeAt(const RecordingIdentity& recording) {
    if (db_ == nullptr)
        return std::nullopt;
    Statement query(db_, "SELECT position_ms, length_ms FROM resume WHERE recording = ?1");
    query.Bind(1, OwnerOf(recording));
    const int step = query.Step();
    if (step == SQLITE_ROW)
        return Resume{query.Int(0), query.Int(1)};
    if (step != SQLITE_DONE)
        Fail("reading where a recording was left");
    return std::nullopt;
}

bool MarksStore::SetResumeAt(const RecordingIdentity& recording, std::int64_t positionMs, std::int64_t lengthMs) {
    if (db_ == nullptr || !NoteIdentity(recording))
        return false;
    Statement upsert(db_,
                     "INSERT INTO resume (recording, position_ms, length_ms, updated) VALUES (?1, ?2, ?3, ?4) "
                     "ON CONFLICT (recording) DO UPDATE SET position_ms = ?2, length_ms = ?3, updated = ?4");
    upsert.Bind(1, OwnerOf(recording)).Bind(2, positionMs).Bind(3, lengthMs).Bind(4, Now());
    return upsert.Step() == SQLITE_DONE || Fail("keeping where a recording was left");
}

bool MarksStore::ClearResume(const RecordingIdentity& recording) {
    if (db_ == nullptr)
        return false;
    Statement remove(db_, "DELETE FROM resume WHERE recording = ?1");
    remove.Bind(1, OwnerOf(recording));
    return remove.Step() == SQLITE_DONE || Fail("forgetting where a recording was left");
}

std::optional<Reviewed> MarksStore::ReviewedState(const RecordingIdentity& recording) {
    if (db_ == nullptr || schema_ < 2)
        return std::nullopt;
    Statement query(db_, "SELECT at, by FROM reviewed WHERE recording = ?1");
    query.Bind(1, recording.Key());
    const int step = query.Step();
    if (step == SQLITE_ROW)
        return Reviewed{query.Int(0), query.Int(1) == 0 ? ReviewedBy::PlayedToEnd : ReviewedBy::Reviewer};
    if (step != SQLITE_DONE)
        Fail("reading whether a recording was reviewed");
    return std::nullopt;
}

bool MarksStore::SetReviewed(const RecordingIdentity& recording, const Reviewed& reviewed) {
    if (db_ == nullptr)
        return false;
    Statement insert(db_, "INSERT OR IGNORE INTO reviewed (recording, at, by) VALUES (?1, ?2, ?3)");
    insert.Bind(1, recording.Key())
        .Bind(2, reviewed.at)
        .Bind(3, std::int64_t{reviewed.by == ReviewedBy::PlayedToEnd ? 0 : 1});
    return insert.Step() == SQLITE_DONE || Fail("keeping that a recording was reviewed");
}

bool MarksStore::ClearReviewed(const RecordingIdentity& recording) {
    if (db_ == nullptr)
        return false;
    Statement remove(db_, "DELETE FROM reviewed WHERE recording = ?1");
    remove.Bind(1, recording.Key());
    return remove.Step() == SQLITE_DONE || Fail("forgetting that a recording was reviewed");
}

std::optional<RecordingFigures> MarksStore::Figures(const RecordingIdentity& recording, int analysisVersion) {
    if (db_ == nullptr || schema_ < 2)
        return std::nullopt;
    Statement query(db_,
                    "SELECT samples, speech_samples, longest_silence_samples, integrated_lufs, true_peak_dbtp "
                    "FROM figures WHERE recording = ?1 AND analysis = ?2");
    query.Bind(1, recording.Key()).Bind(2, std::int64_t{analysisVersion});
    const int step = query.Step();
    if (step == SQLITE_ROW)
        return RecordingFigures{query.Int(0), query.Int(1), query.Int(2), query.OptionalReal(3), query.OptionalReal(4)};
    if (step != SQLITE_DONE)
        Fail("reading a recording's figures");
    return std::nullopt;
}

bool MarksStore::PutFigures(const RecordingIdentity& recording, int analysisVersion, const RecordingFigures& figures) {
    if (db_ == nullptr)
        return false;
    Statement upsert(db_,
                     "INSERT OR REPLACE INTO figures (recording, analysis, samples, speech_samples, "
                     "longest_silence_samples, integrated_lufs, true_peak_dbtp, updated) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    upsert.Bind(1, recording.Key())
        .Bind(2, std::int64_t{analysisVersion})
        .Bind(3, figures.samples)
        .Bind(4, figures.speechSamples)
        .Bind(5, figures.longestSilenceSamples)
        .Bind(6, figures.integratedLufs)
        .Bind(7, figures.truePeakDbtp)
        .Bind(8, Now());
    return upsert.Step() == SQLITE_DONE || Fail("keeping a recording's figures");
}

std::vector<std::optional<RecordingIdentity>> MarksStore::IdentifyFiles(std::span<const std::string> paths,
                                                                        std::vector<FileError>* errors) {
    std::vector<std::optional<RecordingIdentity>> identities(paths.size());
    if (errors != nullptr)
        errors->assign(paths.size(), FileError{});
    struct Seen {
        std::int64_t device = 0, inode = 0, size = 0, mtimeNs = 0, ctimeNs = 0;
        bool ok = false;
        bool settled = false;  // unchanged for a while: safe to remember
    };
    std::vector<Seen> seen(paths.size());
    const std::int64_t now = Now();
    std::string files = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::optional<PathStatus> st = StatusOf(paths[i]);
        if (!st || st->kind != PathKind::RegularFile)
            continue;  // IdentifyRecording below says why
        Seen& s = seen[i];
        s = {AsStored(st->id.device), AsStored(st->id.inode), static_cast<std::int64_t>(st->size),
             st->modifiedSeconds * 1'000'000'000 + st->modifiedNanoseconds,
             st->changedSeconds * 1'000'000'000 + st->changedNanoseconds, true,
             // A file changed within the last seconds may change again within the same tick of
             // the file system's clock, unseen by its times: such a file is read every time.
             std::max(st->modifiedSeconds, st->changedSeconds) + 2 < now};
        files += (files.size() == 1 ? "[" : ",[") + std::to_string(i) + "," + std::to_string(s.device) + "," +
                 std::to_string(s.inode) + "]";
    }
    files += "]";
    if (db_ != nullptr && schema_ >= 2 && files.size() > 2) {
        Statement query(db_,
                        "SELECT json_extract(j.value, '$[0]'), f.size, f.mtime_ns, f.ctime_ns, f.hash, f.head, "
                        "f.legacy FROM json_each(?1) j JOIN files f ON f.device = json_extract(j.value, '$[1]') "
                        "AND f.inode = json_extract(j.value, '$[2]')");
        query.Bind(1, files);
        int step;
        while ((step = query.Step()) == SQLITE_ROW) {
            const auto i = static_cast<std::size_t>(query.Int(0));
            if (i >= seen.size() || !seen[i].settled || query.Int(1) != seen[i].size ||
                query.Int(2) != seen[i].mtimeNs || query.Int(3) != seen[i].ctimeNs)
                continue;
            identities[i] =
                RecordingIdentity{static_cast<std::uint64_t>(seen[i].size), static_cast<std::uint64_t>(query.Int(4)),
                                  static_cast<std::uint64_t>(query.Int(5)), static_cast<std::uint64_t>(query.Int(6))};
        }
        if (step != SQLITE_DONE)
            Fail("reading the identities of files");
    }
    // The others are read now (the times were taken before: a change while reading is seen next time).
    std::vector<std::size_t> read;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (identities[i])
            continue;
        identities[i] = IdentifyRecording(paths[i], errors != nullptr ? &(*errors)[i] : nullptr);
        if (identities[i] && seen[i].settled && static_cast<std::int64_t>(identities[i]->size) == seen[i].size)
            read.push_back(i);
    }
    if (db_ == nullptr || readOnly_ || schema_ < 2 || read.empty())
        return identities;
    // One transaction for them all: a folder's worth of files is one write to the disk.
    if (!Exec("BEGIN IMMEDIATE"))
        return identities;
    Statement insert(db_, "INSERT OR REPLACE INTO files VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    bool ok = insert.ok();
    for (std::size_t n = 0; ok && n < read.size(); ++n) {
        const Seen& s = seen[read[n]];
        const RecordingIdentity& identity = *identities[read[n]];
        insert.Bind(1, s.device)
            .Bind(2, s.inode)
            .Bind(3, s.size)
            .Bind(4, s.mtimeNs)
            .Bind(5, s.ctimeNs)
            .Bind(6, AsStored(identity.hash))
            .Bind(7, AsStored(identity.head))
            .Bind(8, AsStored(identity.legacyHash));
        ok = insert.Step() == SQLITE_DONE && insert.Reset();
    }
    if (ok && Exec("COMMIT"))
        return identities;
    if (!ok)
        Fail("remembering the identities of files");
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return identities;
}

std::vector<RecordingState> MarksStore::States(std::span<const RecordingIdentity> recordings, int analysisVersion) {
    if (db_ == nullptr)
        return {};
    std::vector<RecordingState> states(recordings.size());
    if (recordings.empty())
        return states;
    if (schema_ < 2) {
        for (std::size_t i = 0; i < recordings.size(); ++i)
            states[i].markCount = MarkCount(recordings[i]).value_or(0);
        return states;
    }
    // The keys as one JSON array (they are plain ASCII), read back as a table by json_each: one
    // statement for the whole folder, each row found through its table's key.
    std::string keys = "[";
    for (std::size_t i = 0; i < recordings.size(); ++i)
        keys += (i == 0 ? "\"" : ",\"") + recordings[i].Key() + "\"";
    keys += "]";
    Statement query(db_,
                    "SELECT k.key, f.samples, f.speech_samples, f.longest_silence_samples, f.integrated_lufs, "
                    "f.true_peak_dbtp, f.analysis IS NOT NULL, r.at, r.by, "
                    "(SELECT count(*) FROM marks WHERE recording = "
                    "  coalesce((SELECT owner FROM identities WHERE key = k.value), k.value)) "
                    "FROM json_each(?1) k "
                    "LEFT JOIN figures f ON f.recording = k.value AND f.analysis = ?2 "
                    "LEFT JOIN reviewed r ON r.recording = k.value");
    query.Bind(1, keys).Bind(2, std::int64_t{analysisVersion});
    int step;
    while ((step = query.Step()) == SQLITE_ROW) {
        const auto i = static_cast<std::size_t>(query.Int(0));
        if (i >= states.size())
            continue;
        RecordingState& state = states[i];
        if (query.Int(6) != 0)
            state.figures = RecordingFigures{query.Int(1), query.Int(2), query.Int(3), query.OptionalReal(4),
                                             query.OptionalReal(5)};
        if (!query.IsNull(7))
            state.reviewed = Reviewed{query.Int(7), query.Int(8) == 0 ? ReviewedBy::PlayedToEnd : ReviewedBy::Reviewer};
        state.markCount = query.Int(9);
    }
    if (step != SQLITE_DONE) {
        Fail("reading recordings' figures");
        return {};
    }
    // Links found by a store that only reads are its own: count those recordings' marks again.
    for (std::size_t i = 0; i < recordings.size(); ++i)
        if (owners_.count(recordings[i].Key()) != 0)
            states[i].markCount = MarkCount(recordings[i]).value_or(0);
    return states;
}

std::vector<std::string> MarksStore::NotesOf(std::span<const RecordingIdentity> recordings) {
    if (db_ == nullptr)
        return {};
    std::vector<std::string> notes(recordings.size());
    for (std::size_t i = 0; i < recordings.size(); ++i) {
        // The owner as Recognise found it (a store that only reads keeps its links in memory).
        Statement query(db_, "SELECT note FROM marks WHERE recording = ?1 AND note != '' ORDER BY position_ms, id");
        query.Bind(1, OwnerOf(recordings[i]));
        int step;
        while ((step = query.Step()) == SQLITE_ROW) {
            if (!notes[i].empty())
                notes[i] += '\n';
            notes[i] += query.Text(0);
        }
        if (step != SQLITE_DONE) {
            Fail("reading notes");
            return {};
        }
    }
    return notes;
}

std::string DefaultMarksDatabase() {
    const std::string folder = PrivateDataFolder();
    return folder.empty() ? std::string() : folder + "marks.sqlite";
}

}  // namespace recplay

#include "marks/marks_store.h"

#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <span>
#include <utility>

#include <cerrno>

#include "platform/fnv1a.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/system.h"

namespace recplay {
namespace {

constexpr std::uint64_t kIdentityPartBytes = 64 * 1024;

// A second instance may hold the database for a moment; longer than this is "locked".
constexpr int kBusyTimeoutMs = 250;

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
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return ok_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
    std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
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
    char text[48];
    std::snprintf(text, sizeof text, "%llu-%016llx", static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(hash));
    return text;
}

std::optional<RecordingIdentity> IdentifyRecording(const std::string& path, FileError* error) {
    // Read where the parts lie rather than through the whole file: a ten-hour call is 60 MB.
    int err = 0;
    const int fd = OpenDescriptor(path, OpenFor::ReadingNoWait, &err);
    if (fd < 0) {
        FailWith(error, path, err);
        return std::nullopt;
    }
    const std::optional<PathStatus> st = StatusOfDescriptor(fd);
    if (!st || st->kind != PathKind::RegularFile) {
        CloseDescriptor(fd);
        Fail(error, path, "not a regular file", FileErrorKind::NotRegular);
        return std::nullopt;
    }
    RecordingIdentity identity;
    identity.size = st->size;
    std::uint64_t hash = kFnv1a64Start;
    std::array<std::uint8_t, kIdentityPartBytes> buffer;
    // A file of up to twice the part's size is hashed whole.
    const std::uint64_t tailStart =
        identity.size > 2 * kIdentityPartBytes ? identity.size - kIdentityPartBytes : kIdentityPartBytes;
    for (const auto& [from, count] :
         {std::pair{std::uint64_t{0}, kIdentityPartBytes},
          std::pair{tailStart, std::min(kIdentityPartBytes, identity.size - std::min(identity.size, tailStart))}}) {
        std::uint64_t done = 0;
        while (done < count) {
            const std::ptrdiff_t got = ReadDescriptorAt(fd, buffer.data(), count - done, from + done);
            if (got < 0) {
                FailWith(error, path, errno);
                CloseDescriptor(fd);
                return std::nullopt;
            }
            if (got == 0)
                break;
            hash = Fnv1a64Add(hash, std::span(buffer.data(), static_cast<std::size_t>(got)));
            done += static_cast<std::uint64_t>(got);
        }
    }
    CloseDescriptor(fd);
    identity.hash =
        Fnv1a64Add(hash, std::span(reinterpret_cast<const std::uint8_t*>(&identity.size), sizeof identity.size));
    return identity;
}

MarksStore::~MarksStore() {
    Close();
}

void MarksStore::Close() {
    if (db_ != nullptr)
        sqlite3_close_v2(db_);
    db_ = nullptr;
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
    // A reader changes nothing: it only checks that version 1's tables are there. (A later layout
    // that a reader of an older database must not miss is read around here.)
    if (readOnly)
        return Exec("SELECT count(*) FROM marks, resume WHERE 0");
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

bool MarksStore::Open(const std::string& path, bool readOnly) {
    Close();
    error_.clear();
    kind_ = MarksErrorKind::None;
    path_ = path;
    if (path.empty())
        return FailAs(MarksErrorKind::Other, "no folder for the database");
    const int mode = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(path.c_str(), &db_, mode | SQLITE_OPEN_NOFOLLOW, nullptr) != SQLITE_OK) {
        Fail(path);
        Close();
        return false;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    if (!Migrate(readOnly)) {
        Close();
        return false;
    }
    Log(kLogMarks, LogLevel::Info, [&] {
        return "marks database: " + path + " opened" + (readOnly ? " to read" : "") + " (layout " +
               std::to_string(kMarksSchemaVersion) + ")";
    });
    return true;
}

std::vector<Mark> MarksStore::Marks(const RecordingIdentity& recording) {
    std::vector<Mark> marks;
    if (db_ == nullptr)
        return marks;
    Statement query(db_, "SELECT id, position_ms, note FROM marks WHERE recording = ?1 ORDER BY position_ms, id");
    query.Bind(1, recording.Key());
    int step;
    while ((step = query.Step()) == SQLITE_ROW)
        marks.push_back({query.Int(0), query.Int(1), query.Text(2)});
    if (step != SQLITE_DONE) {
        Fail("reading marks");
        return {};
    }
    return marks;
}

std::optional<std::int64_t> MarksStore::AddMark(const RecordingIdentity& recording, std::int64_t positionMs,
                                                const std::string& note) {
    if (db_ == nullptr)
        return std::nullopt;
    Statement insert(db_, "INSERT INTO marks (recording, position_ms, note, created) VALUES (?1, ?2, ?3, ?4)");
    insert.Bind(1, recording.Key()).Bind(2, positionMs).Bind(3, note).Bind(4, Now());
    if (insert.Step() != SQLITE_DONE) {
        Fail("adding a mark");
        return std::nullopt;
    }
    return sqlite3_last_insert_rowid(db_);
}

bool MarksStore::SetNote(std::int64_t markId, const std::string& note) {
    if (db_ == nullptr)
        return false;
    Statement update(db_, "UPDATE marks SET note = ?2 WHERE id = ?1");
    update.Bind(1, markId).Bind(2, note);
    return update.Step() == SQLITE_DONE || Fail("changing a note");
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
    query.Bind(1, recording.Key());
    const int step = query.Step();
    if (step == SQLITE_ROW)
        return Resume{query.Int(0), query.Int(1)};
    if (step != SQLITE_DONE)
        Fail("reading where a recording was left");
    return std::nullopt;
}

bool MarksStore::SetResumeAt(const RecordingIdentity& recording, std::int64_t positionMs, std::int64_t lengthMs) {
    if (db_ == nullptr)
        return false;
    Statement upsert(db_,
                     "INSERT INTO resume (recording, position_ms, length_ms, updated) VALUES (?1, ?2, ?3, ?4) "
                     "ON CONFLICT (recording) DO UPDATE SET position_ms = ?2, length_ms = ?3, updated = ?4");
    upsert.Bind(1, recording.Key()).Bind(2, positionMs).Bind(3, lengthMs).Bind(4, Now());
    return upsert.Step() == SQLITE_DONE || Fail("keeping where a recording was left");
}

bool MarksStore::ClearResume(const RecordingIdentity& recording) {
    if (db_ == nullptr)
        return false;
    Statement remove(db_, "DELETE FROM resume WHERE recording = ?1");
    remove.Bind(1, recording.Key());
    return remove.Step() == SQLITE_DONE || Fail("forgetting where a recording was left");
}

std::string DefaultMarksDatabase() {
    const std::string folder = PrivateDataFolder();
    return folder.empty() ? std::string() : folder + "marks.sqlite";
}

}  // namespace recplay

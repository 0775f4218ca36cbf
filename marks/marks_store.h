// The reviewer's marks (a place in a call and a short note) and the place each call was left at,
// kept in one small SQLite database per user. A recording is known by its content, not its path,
// so a call moved or copied elsewhere keeps its marks and another call of the same name gets none.
// Nothing here ever writes to a recording.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_io.h"

struct sqlite3;

namespace recplay {

// Size and a hash of the first and last 64 KiB: cheap for a ten-hour call, and two recordings
// that differ anywhere a recorder writes differ there.
struct RecordingIdentity {
    std::uint64_t size = 0;
    std::uint64_t hash = 0;
    // "SIZE-HASH" as stored.
    std::string Key() const;
    friend bool operator==(const RecordingIdentity&, const RecordingIdentity&) = default;
};

std::optional<RecordingIdentity> IdentifyRecording(const std::string& path, FileError* error);

struct Mark {
    std::int64_t id = 0;
    std::int64_t positionMs = 0;
    std::string note;
    friend bool operator==(const Mark&, const Mark&) = default;
};

// What kind of failure the store's last one was, for a caller to word in its own language the ones a
// user meets without reading SQLite's English.
enum class MarksErrorKind : std::uint8_t {
    None,          // nothing failed since Open()
    Locked,        // another program holds the database (longer than the store waits)
    NotADatabase,  // the file is damaged or is no SQLite database at all
    Full,          // the disk or quota is full
    ReadOnly,      // the file or its folder may not be written
    TooNew,        // written by a newer version of the program (a schema it does not know); left alone
    Other,         // anything else; LastError() says what
};

// The database's layout version (SQLite's user_version) this program reads and writes.
extern const int kMarksSchemaVersion;

class MarksStore {
public:
    MarksStore() = default;
    ~MarksStore();
    MarksStore(const MarksStore&) = delete;
    MarksStore& operator=(const MarksStore&) = delete;

    // Opens (creating when missing) the database at `path`, bringing an older layout up to this
    // program's; only reads it with `readOnly` (and does not create it). False with LastError() when
    // it cannot be opened, is not a database or comes from a newer program; a damaged or newer file
    // is left as it is.
    bool Open(const std::string& path, bool readOnly = false);
    bool IsOpen() const { return db_ != nullptr; }
    void Close();

    // The marks of a recording in order of position (then of creation); empty on failure.
    std::vector<Mark> Marks(const RecordingIdentity& recording);
    // The new mark's id, or none on failure.
    std::optional<std::int64_t> AddMark(const RecordingIdentity& recording, std::int64_t positionMs,
                                        const std::string& note);
    bool SetNote(std::int64_t markId, const std::string& note);
    bool DeleteMark(std::int64_t markId);

    // Where the recording was left and how long it was; none when never left part-way.
    struct Resume {
        std::int64_t positionMs = 0;
        std::int64_t lengthMs = 0;
    };
    std::optional<Resume> ResumeAt(const RecordingIdentity& recording);
    bool SetResumeAt(const RecordingIdentity& recording, std::int64_t positionMs, std::int64_t lengthMs);
    bool ClearResume(const RecordingIdentity& recording);

    // The latest failure since Open(), in SQLite's words after what was being done or the file's
    // name ("PATH: database is locked"), and its kind; empty and None while nothing failed.
    const std::string& LastError() const { return error_; }
    MarksErrorKind LastErrorKind() const { return kind_; }

private:
    bool Exec(const char* sql);
    bool Fail(const std::string& what);
    bool FailAs(MarksErrorKind kind, const std::string& message);
    bool Migrate(bool readOnly);
    std::optional<int> SchemaVersion();

    sqlite3* db_ = nullptr;
    std::string path_;
    std::string error_;
    MarksErrorKind kind_ = MarksErrorKind::None;
};

// "locked", "not a database", ...: a kind's name for a log line.
const char* MarksErrorKindName(MarksErrorKind kind);

// marks.sqlite in the user's private data folder; empty when there is none.
std::string DefaultMarksDatabase();

}  // namespace recplay

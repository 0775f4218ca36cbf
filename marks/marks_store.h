// The reviewer's marks (a place or a span in a call and a note), the place each call was left at,
// whether it was reviewed, and the figures its analysis found, kept in one small SQLite database per
// user. A recording is known by its content, not its path, so a call moved or copied elsewhere keeps
// all of it and another call of the same name gets none. Nothing here ever writes to a recording.
//
// Identity. A recording's identity is its size and a hash of what IdentifyRecording reads of it:
// the whole file up to kIdentityWholeBytes, beyond that the first and last 64 KiB and 32 pages of
// 4 KiB spread evenly between them, so never more than 256 KiB whatever the call's length (a
// ten-hour call is 60-150 MB). Two calls of one size told apart only where no page is read share an
// identity; real calls differ in every second of audio, a page is about one.
//
// Earlier identities. Marks and the resume place belong to a recording, which may have been seen
// under more than one identity; the table `identities` links each identity seen to the recording
// its marks are kept under. MarksStore::Recognise looks, once per opening of a call, for:
//   - the first layout's identity (size and a hash of the first and last 64 KiB only). It cannot be
//     computed without the file, so old rows stay under it until a recording with that identity is
//     met and claims them; a second recording with the same old identity (same size, same ends,
//     another middle) is then told apart and starts with no marks.
//   - the identity the same recording had when it was shorter: a call still being recorded when it
//     was marked, which only grew since. Its first bytes are unchanged, so the identity of its first
//     N bytes (IdentifyRecording reads that for any N) equals what was stored; candidates are found
//     by their first 64 KiB (or, shorter, their whole bytes) and size.
// Both are linked, not moved: a copy of the shorter call still shows the same marks. Whether a call
// was reviewed and its analysis figures are of its exact bytes: a call that grew is neither.
//
// Threads. A MarksStore is a plain synchronous object for one thread; a program may open one per
// thread on the same file. Writes are single statements or one transaction each: a call that
// failed changed nothing and may be tried again; PutMark, SetNote, DeleteMark, SetResumeAt,
// ClearResume, SetReviewed, ClearReviewed and PutFigures give the same result however often they
// are repeated; AddMark adds one more mark each time it succeeds.
//
// A busy database. The database is kept in write-ahead-log mode (files marks.sqlite-wal and
// marks.sqlite-shm beside it), so that another program reading it (a backup, sqlite3) never holds a
// write back, and a write waits up to kBusyTimeoutMs for another writer before it fails as Locked.
// A database on a network file system (NFS, SMB, sshfs and the like) keeps SQLite's rollback
// journal instead: the log's shared memory does not work between machines.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_io.h"

struct sqlite3;

namespace recplay {

// Up to this size a recording's identity is a hash of all of it.
inline constexpr std::uint64_t kIdentityWholeBytes = 256 * 1024;

struct RecordingIdentity {
    std::uint64_t size = 0;
    std::uint64_t hash = 0;        // of the bytes read (see above) and the size
    std::uint64_t head = 0;        // of the first min(size, 64 KiB) bytes: finds a shorter version of the call
    std::uint64_t legacyHash = 0;  // the first layout's hash: the first and last 64 KiB and the size
    // "v2:SIZE-HASH" as stored.
    std::string Key() const;
    // "SIZE-HASH" of the first layout.
    std::string LegacyKey() const;
    friend bool operator==(const RecordingIdentity&, const RecordingIdentity&) = default;
};

// Reads at most 256 KiB of the file, never past `prefixBytes` when given: the identity the
// recording had when it was that long (its first `prefixBytes` bytes).
std::optional<RecordingIdentity> IdentifyRecording(const std::string& path, FileError* error,
                                                   std::optional<std::uint64_t> prefixBytes = std::nullopt);

enum class MarkKind : std::uint8_t {
    Plain,   // a place, or a passage worth hearing
    Redact,  // a span whose audio no exported copy may carry
};

struct Mark {
    Mark() = default;
    Mark(std::int64_t markId, std::int64_t startMs, std::string text,
         std::optional<std::int64_t> spanEndMs = std::nullopt, MarkKind markKind = MarkKind::Plain,
         bool textCut = false)
        : id(markId), positionMs(startMs), note(std::move(text)), endMs(spanEndMs), kind(markKind), noteCut(textCut) {}
    std::int64_t id = 0;
    std::int64_t positionMs = 0;        // the place, or the span's start
    std::string note;                   // whole, or its start when noteCut
    std::optional<std::int64_t> endMs;  // a span's end (after positionMs); none: a place
    MarkKind kind = MarkKind::Plain;
    bool noteCut = false;  // `note` is the first kNotePreviewChars characters of a longer one
    friend bool operator==(const Mark&, const Mark&) = default;
};

// What a page of marks carries of each note: enough for a row and a tooltip; Note() gives all.
inline constexpr int kNotePreviewChars = 1000;

// The analysis figures of a recording, as `recconv --info` prints them (AnalysisSummary's fields):
// counts in samples at 8000 per second, so that what is shown equals what was measured.
struct RecordingFigures {
    std::int64_t samples = 0;
    std::int64_t speechSamples = 0;
    std::int64_t longestSilenceSamples = 0;
    std::optional<double> integratedLufs;  // none: nothing loud enough to gate in
    std::optional<double> truePeakDbtp;    // none: digital silence
    friend bool operator==(const RecordingFigures&, const RecordingFigures&) = default;
};

enum class ReviewedBy : std::uint8_t {
    PlayedToEnd,  // the call was played to its end
    Reviewer,     // the reviewer said so (a key, a menu)
};

struct Reviewed {
    std::int64_t at = 0;  // seconds since 1970 (UTC)
    ReviewedBy by = ReviewedBy::Reviewer;
    friend bool operator==(const Reviewed&, const Reviewed&) = default;
};

// What a folder's list shows of one recording.
struct RecordingState {
    std::optional<RecordingFigures> figures;  // none: not analysed (or by another analysis version)
    std::optional<Reviewed> reviewed;
    std::int64_t markCount = 0;
};

// What kind of failure the store's last one was, for a caller to word in its own language the ones a
// user meets without reading SQLite's English.
enum class MarksErrorKind : std::uint8_t {
    None,          // nothing failed since Open()
    Locked,        // another program holds the database for writing (longer than the store waits)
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
    // How long a write waits for another program's write to end before it fails as Locked.
    static constexpr int kBusyTimeoutMs = 2000;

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
    // Whether the database is in write-ahead-log mode (see above).
    bool WriteAheadLog();

    // Links what this recording had under an earlier identity (see above) to `recording`; `path` is
    // the recording, read again (at most 256 KiB for each candidate, four at most) only when a
    // shorter version of it is on record. Call it once when a recording is opened, before reading
    // its marks. False only on a failure (LastErrorKind() says which): a link found but not written
    // (a busy database) is read through at once, and written when Recognise is tried again or the
    // recording's first mark or place is kept. A store opened to read keeps links in memory only.
    bool Recognise(const RecordingIdentity& recording, const std::string& path);

    // The marks of a recording in order of position (then of creation), notes whole; empty on failure.
    std::vector<Mark> Marks(const RecordingIdentity& recording);
    // For a view of many marks: how many there are, and `limit` of them in the same order, from the
    // `offset`-th or (keyset, cheap however deep) after the mark at (`positionMs`, `id`); notes cut
    // at kNotePreviewChars characters.
    std::optional<std::int64_t> MarkCount(const RecordingIdentity& recording);
    std::vector<Mark> MarksPage(const RecordingIdentity& recording, std::int64_t offset, int limit);
    std::vector<Mark> MarksAfter(const RecordingIdentity& recording, std::int64_t positionMs, std::int64_t id,
                                 int limit);
    // The row of a mark in that order (how many come before it), to show a mark just added.
    std::optional<std::int64_t> MarkRow(const RecordingIdentity& recording, std::int64_t markId);
    // A mark's whole note; none when there is no such mark or on failure.
    std::optional<std::string> Note(std::int64_t markId);

    // The new mark's id, or none on failure (then nothing was added). A span has `endMs` after
    // `positionMs`.
    std::optional<std::int64_t> AddMark(const RecordingIdentity& recording, std::int64_t positionMs,
                                        const std::string& note, std::optional<std::int64_t> endMs = std::nullopt,
                                        MarkKind kind = MarkKind::Plain);
    // Puts `mark` back as it was, under its id (an undone delete); replaces a mark of that id.
    bool PutMark(const RecordingIdentity& recording, const Mark& mark);
    bool SetNote(std::int64_t markId, const std::string& note);
    bool SetSpan(std::int64_t markId, std::int64_t positionMs, std::optional<std::int64_t> endMs, MarkKind kind);
    bool DeleteMark(std::int64_t markId);

    // Where the recording was left and how long it was; none when never left part-way.
    struct Resume {
        std::int64_t positionMs = 0;
        std::int64_t lengthMs = 0;
    };
    std::optional<Resume> ResumeAt(const RecordingIdentity& recording);
    bool SetResumeAt(const RecordingIdentity& recording, std::int64_t positionMs, std::int64_t lengthMs);
    bool ClearResume(const RecordingIdentity& recording);

    // Whether the recording (these exact bytes) was reviewed, when and how; none when not.
    std::optional<Reviewed> ReviewedState(const RecordingIdentity& recording);
    // Keeps the first date a call was reviewed: setting it again changes nothing.
    bool SetReviewed(const RecordingIdentity& recording, const Reviewed& reviewed);
    bool ClearReviewed(const RecordingIdentity& recording);

    // The figures of these exact bytes measured by analysis `analysisVersion` (the caller's number
    // for how it measures: figures of another version are not returned).
    std::optional<RecordingFigures> Figures(const RecordingIdentity& recording, int analysisVersion);
    bool PutFigures(const RecordingIdentity& recording, int analysisVersion, const RecordingFigures& figures);
    // The identities of many files at once, for a folder's list, in the order given: a file unchanged
    // since it was last identified here (the same device, inode, size and modification and
    // status-change times to the nanosecond, as git trusts them; and not changed within the last
    // seconds) is not read again; the others are read as IdentifyRecording does and remembered, all
    // in one transaction. None (and the reason in `errors`, when given) for a file that cannot be
    // read. A failure to remember is told by LastErrorKind() only: the identities are right anyway.
    std::vector<std::optional<RecordingIdentity>> IdentifyFiles(std::span<const std::string> paths,
                                                                std::vector<FileError>* errors = nullptr);
    // For a folder's list, in one query: each recording's figures, reviewed state and number of
    // marks, in the order given; empty on failure.
    std::vector<RecordingState> States(std::span<const RecordingIdentity> recordings, int analysisVersion);
    // Every note of each recording, one a line in order of position, in the order given (empty for
    // one without notes); empty on failure. What a filter looks for words in.
    std::vector<std::string> NotesOf(std::span<const RecordingIdentity> recordings);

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
    void UseWriteAheadLog();
    // The key marks and the resume place of `recording` are kept under.
    std::string OwnerOf(const RecordingIdentity& recording);
    bool Link(const RecordingIdentity& recording, const std::string& owner);
    bool NoteIdentity(const RecordingIdentity& recording);

    sqlite3* db_ = nullptr;
    bool readOnly_ = false;
    int schema_ = 0;  // the open database's layout: an older one when opened only to read
    std::string path_;
    std::string error_;
    MarksErrorKind kind_ = MarksErrorKind::None;
    std::map<std::string, std::string> owners_;  // identity key -> owner, as found by Recognise
};

// "locked", "not a database", ...: a kind's name for a log line.
const char* MarksErrorKindName(MarksErrorKind kind);

// marks.sqlite in the user's private data folder; empty when there is none.
std::string DefaultMarksDatabase();

}  // namespace recplay

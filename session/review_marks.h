// What the session keeps of the recording it plays: the reviewer's marks and the place it was left,
// in the user's marks database. The database lives on a thread of its own, so that the caller never
// waits on the disk, a lock held by another program or a stalled file system: the marks of the
// recording shown are held here in memory, the caller changes them at once, and the writes follow
// in order on the worker. A database that is busy (another player, a backup reading it) is waited
// for and tried again in the background, the marks and the place kept meanwhile; one that fails
// otherwise (damaged, full, from a newer program) is reported once and tried again with the next
// write, so that nothing is turned off for the run.
#pragma once

#include <QObject>
#include <QThread>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "marks/marks_store.h"

namespace recplay {

class MarksWorker;

class ReviewMarks : public QObject {
    Q_OBJECT
public:
    // A recording is resumed only when left more than this far from both of its ends...
    static constexpr std::int64_t kResumeMarginMs = 10'000;
    // ...and a little before the place, so that the sentence being heard starts again.
    static constexpr std::int64_t kResumeLeadMs = 2'000;
    // How long the last writes may take when the session ends (a busy database is given this long).
    static constexpr int kFinishWaitMs = 1500;

    // `databasePath` empty: DefaultMarksDatabase(), looked up on the worker when first needed.
    explicit ReviewMarks(std::string databasePath = {}, QObject* parent = nullptr);
    ~ReviewMarks() override;

    // The recording shown (empty: none). Its content is identified and its marks and place read on
    // the worker; Loaded() is false until they are in, and marks added meanwhile are kept.
    void SetRecording(const std::string& path);
    const std::string& Recording() const { return path_; }
    bool Loaded() const { return loaded_; }

    // The shown recording's marks in order of time. A mark added here has a negative id until the
    // recording is shown anew; every call here takes either.
    const std::vector<Mark>& Marks() const { return marks_; }
    // The new mark's id; none without a recording shown.
    std::optional<std::int64_t> Add(std::int64_t positionMs, const std::string& note = {},
                                    std::optional<std::int64_t> endMs = std::nullopt, MarkKind kind = MarkKind::Plain);
    // Makes the mark a span [positionMs, endMs) of `kind`, or a place (no end).
    void SetSpan(std::int64_t id, std::int64_t positionMs, std::optional<std::int64_t> endMs, MarkKind kind);
    void SetNote(std::int64_t id, const std::string& note);
    // The mark removed (for an undo), none when there is no such mark.
    std::optional<Mark> Delete(std::int64_t id);

    // Where the shown recording (of `lengthMs`) was left, once loaded, when that is part-way: the
    // place itself (play starts kResumeLeadMs before it).
    std::optional<std::int64_t> LeftAt(std::int64_t lengthMs) const;
    // Keeps `positionMs` as the place the shown recording was left, or forgets it near either end.
    // Nothing when it is what the database holds already.
    void KeepPlace(std::int64_t positionMs, std::int64_t lengthMs);

    // Keeps `reviewed` for the recording at `path` (any recording, shown or not), or forgets it
    // when none. The store keeps the first date a call was reviewed.
    void SetReviewed(const std::string& path, std::optional<Reviewed> reviewed);

    // Writes are waiting for a busy database.
    bool Busy() const { return busy_; }
    // Returns once the worker has taken up what was asked before, and what it answered has been
    // heard here (a write waiting for a busy database stays waiting).
    void Sync();

    struct Problem {
        std::string reason;  // what failed, in SQLite's words after the file's name
        MarksErrorKind kind = MarksErrorKind::None;
    };
    // The last failure other than a busy database, until a write succeeds again.
    const std::optional<Problem>& Failure() const { return failure_; }

signals:
    // The shown recording's marks (and its place) are in, or changed by a load.
    void LoadedChanged();
    // A failure other than a busy database: said once for each kind until the database works again.
    void Failed(const recplay::ReviewMarks::Problem& problem);
    void BusyChanged(bool busy);

private:
    friend class MarksWorker;
    void OnLoaded(std::uint64_t ticket, std::vector<Mark> marks, std::optional<MarksStore::Resume> resume);
    void OnFailed(Problem problem);
    void OnWritten();
    void OnBusy(bool busy);
    void Sort();

    QThread thread_;
    MarksWorker* worker_;  // on thread_
    std::string path_;
    std::uint64_t ticket_ = 0;  // counts the recordings shown, so that a late answer finds its own
    bool loaded_ = false;
    std::vector<Mark> marks_;
    std::int64_t nextNewId_ = -1;
    std::optional<std::int64_t> keptPlace_;  // what the database holds for the recording; -1: none
    std::optional<MarksStore::Resume> resume_;
    bool busy_ = false;
    std::optional<Problem> failure_;
};

}  // namespace recplay

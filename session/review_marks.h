// What the window keeps of the recording it plays: the reviewer's marks and the place it was left,
// in the user's marks database. The database is opened at the first recording, not at start, and a
// database that fails (locked by another player, damaged, on a full disk) turns marks off for the
// rest of the run with one problem to report: playing never depends on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "marks/marks_store.h"

namespace recplay {

class ReviewMarks {
public:
    // A recording is resumed only when left more than this far from both of its ends...
    static constexpr std::int64_t kResumeMarginMs = 10'000;
    // ...and a little before the place, so that the sentence being heard starts again.
    static constexpr std::int64_t kResumeLeadMs = 2'000;

    // `databasePath` empty: DefaultMarksDatabase(), looked up when first needed.
    explicit ReviewMarks(std::string databasePath = {});

    // The recording now playing (its content identified now); empty: none.
    void SetRecording(const std::string& path);
    bool HasRecording() const { return recording_.has_value(); }
    // Marks can be kept: a recording is open and the database works.
    bool Available();

    std::vector<Mark> Marks();
    std::optional<std::int64_t> Add(std::int64_t positionMs);
    void SetNote(std::int64_t id, const std::string& note);
    void Delete(std::int64_t id);

    // Where to start the recording (of `lengthMs`), when it was left part-way.
    std::optional<std::int64_t> ResumePlace(std::int64_t lengthMs);
    // Keeps `positionMs` as the place the recording was left, or forgets it when that is near
    // either end. Nothing when the place kept is the same.
    void KeepPlace(std::int64_t positionMs, std::int64_t lengthMs);

    // The failure that turned marks off, once: none afterwards and before.
    struct Problem {
        std::string reason;  // SQLite's words after the file's name
        MarksErrorKind kind = MarksErrorKind::None;
    };
    std::optional<Problem> TakeProblem();

private:
    bool Open();
    void Failed();

    std::string databasePath_;
    MarksStore store_;
    bool failed_ = false;  // marks are off for this run
    std::optional<Problem> problem_;  // not yet reported
    std::optional<RecordingIdentity> recording_;
    std::optional<std::int64_t> keptPlace_;  // what the store holds for the recording; -1: none
};

}  // namespace recplay

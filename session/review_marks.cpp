#include "session/review_marks.h"

#include <utility>

namespace recplay {

ReviewMarks::ReviewMarks(std::string databasePath) : databasePath_(std::move(databasePath)) {}

void ReviewMarks::SetRecording(const std::string& path) {
    recording_.reset();
    keptPlace_.reset();
    if (path.empty())
        return;
    // A recording that cannot be read is for the conversion to report; it simply gets no marks.
    FileError error;
    recording_ = IdentifyRecording(path, &error);
}

bool ReviewMarks::Open() {
    if (failed_)
        return false;
    if (store_.IsOpen())
        return true;
    if (databasePath_.empty())
        databasePath_ = DefaultMarksDatabase();
    if (!store_.Open(databasePath_)) {
        Failed();
        return false;
    }
    return true;
}

void ReviewMarks::Failed() {
    // A locked database would hold every later call for its busy timeout, and a damaged one fails
    // the same way again: once is enough, for the rest of the run.
    failed_ = true;
    problem_ = Problem{store_.LastError(), store_.LastErrorKind()};
    store_.Close();
}

std::optional<ReviewMarks::Problem> ReviewMarks::TakeProblem() {
    return std::exchange(problem_, std::nullopt);
}

bool ReviewMarks::Available() {
    return recording_.has_value() && Open();
}

std::vector<Mark> ReviewMarks::Marks() {
    if (!Available())
        return {};
    std::vector<Mark> marks = store_.Marks(*recording_);
    // Every failure so far turned the store off, so an error standing now is this read's.
    if (marks.empty() && !store_.LastError().empty())
        Failed();
    return marks;
}

std::optional<std::int64_t> ReviewMarks::Add(std::int64_t positionMs) {
    if (!Available())
        return std::nullopt;
    const std::optional<std::int64_t> id = store_.AddMark(*recording_, positionMs, {});
    if (!id)
        Failed();
    return id;
}

void ReviewMarks::SetNote(std::int64_t id, const std::string& note) {
    if (Available() && !store_.SetNote(id, note))
        Failed();
}

void ReviewMarks::Delete(std::int64_t id) {
    if (Available() && !store_.DeleteMark(id))
        Failed();
}

std::optional<std::int64_t> ReviewMarks::ResumePlace(std::int64_t lengthMs) {
    if (!Available())
        return std::nullopt;
    const std::optional<MarksStore::Resume> left = store_.ResumeAt(*recording_);
    if (!left && !store_.LastError().empty()) {
        Failed();
        return std::nullopt;
    }
    keptPlace_ = left ? left->positionMs : -1;
    if (!left || left->positionMs <= kResumeMarginMs || left->positionMs >= lengthMs - kResumeMarginMs)
        return std::nullopt;
    return left->positionMs - kResumeLeadMs;
}

void ReviewMarks::KeepPlace(std::int64_t positionMs, std::int64_t lengthMs) {
    if (!Available())
        return;
    const bool partWay = positionMs > kResumeMarginMs && positionMs < lengthMs - kResumeMarginMs;
    const std::int64_t place = partWay ? positionMs : -1;
    if (keptPlace_ == place)
        return;
    const bool ok = partWay ? store_.SetResumeAt(*recording_, positionMs, lengthMs) : store_.ClearResume(*recording_);
    if (!ok) {
        Failed();
        return;
    }
    keptPlace_ = place;
}

}  // namespace recplay

/*
 * Keeps a recording's review marks, resume place and reviewed state in the marks database without
 * making the caller's thread wait on it. ReviewMarks changes its own copy of the marks at once and
 * posts each change, through OnWorker, as a job to MarksWorker on its own thread. The worker runs
 * the jobs strictly in the order posted. A job that finds the database locked stays at the head of
 * the queue and is retried every kRetryMs, holding back all later jobs. Results, busy state and
 * failures come back as queued calls to ReviewMarks, and marks made before the database answers
 * carry ids the worker maps to the database's own.
 */
#include "session/review_marks.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <utility>

#include "platform/log.h"

namespace recplay {

// The database's side, on the worker thread: the writes in the order they were asked for, a busy
// database tried again every kRetryMs until it frees.
class MarksWorker : public QObject {
public:
    static constexpr int kRetryMs = 300;

    // retry_ is a child of the worker, so it moves with the worker to its thread and fires there.
    MarksWorker(std::string path, ReviewMarks* owner) : path_(std::move(path)), owner_(owner), retry_(this) {
        retry_.setSingleShot(true);
        retry_.setInterval(kRetryMs);
        connect(&retry_, &QTimer::timeout, this, [this] { Run(); });
    }

    // Done: the job is over (written, or failed for good and told). Busy: it waits for the database.
    enum class Outcome { Done, Busy };
    using Job = std::function<Outcome()>;

    // A job posted while a retry is pending waits behind the busy job instead of running ahead of
    // it.
    void Post(Job job) {
        queue_.push_back(std::move(job));
        if (!retry_.isActive())
            Run();
    }

    // At the end of the session: what is queued is written while the deadline allows.
    void Finish(int waitMs) {
        // Tries the queue once, then every 50 ms until it empties or waitMs passes. What remains
        // is logged by count and dropped. This blocks the worker thread, and through the blocking
        // call in ReviewMarks' destructor also the caller's thread.
        QElapsedTimer waited;
        waited.start();
        retry_.stop();
        Run();
        while (!queue_.empty() && waited.elapsed() < waitMs) {
            QThread::msleep(50);
            Run();
        }
        retry_.stop();
        if (!queue_.empty())
            Log(kLogMarks, LogLevel::Warning, [&] {
                return std::to_string(queue_.size()) + " marks or places not written: the database stayed busy";
            });
        queue_.clear();
        store_.Close();
    }

    // ---- the jobs ----

    Outcome Show(std::uint64_t ticket, const std::string& recording) {
        // The identity is read once per ticket and kept. A job retried after a busy database does
        // not read the file again, and later jobs for the ticket find the identity through
        // Identity.
        if (!identities_.contains(ticket)) {
            FileError error;
            identities_[ticket] = IdentifyRecording(recording, &error);
        }
        const std::optional<RecordingIdentity>& identity = identities_[ticket];
        std::vector<Mark> marks;
        std::optional<MarksStore::Resume> resume;
        // A recording that cannot be read is for the conversion to report; it simply gets no marks.
        // A database that fails otherwise than busy is told, and the recording shown without marks.
        if (identity && Open() == Outcome::Busy)
            return Outcome::Busy;
        if (identity && store_.IsOpen()) {
            // What the call had under an earlier identity (a shorter version still being recorded,
            // an older program's key) is found first; a busy database still reads through.
            bool failed = !store_.Recognise(*identity, recording);
            // An empty list or a missing place counts as failure only if the store also reports an
            // error; a recording with no marks gives the same empty list.
            if (!failed) {
                marks = store_.Marks(*identity);
                failed = marks.empty() && store_.LastErrorKind() != MarksErrorKind::None;
            }
            if (!failed) {
                resume = store_.ResumeAt(*identity);
                failed = !resume && store_.LastErrorKind() != MarksErrorKind::None;
            }
            // When the database is locked the whole job, Recognise included, runs again later. Any
            // other failure is reported, and the recording is shown without marks.
            if (failed && Failed(Outcome::Done) == Outcome::Busy)
                return Outcome::Busy;
            if (!failed)
                Worked();
        }
        ReviewMarks* owner = owner_;
        // The owner is told even when nothing could be read, so the recording still ends up
        // loaded.
        QMetaObject::invokeMethod(
            owner,
            [owner, ticket, marks = std::move(marks), resume]() mutable {
                owner->OnLoaded(ticket, std::move(marks), resume);
            },
            Qt::QueuedConnection);
        return Outcome::Done;
    }

    // Identity(ticket) finds what Show stored: Show for the same ticket was posted earlier, and
    // the queue keeps order. The database's id is kept against newId, so later edits made with
    // newId reach the right row.
    Outcome Add(std::uint64_t ticket, std::int64_t newId, std::int64_t positionMs, const std::string& note,
                std::optional<std::int64_t> endMs, MarkKind kind) {
        const std::optional<RecordingIdentity>& identity = Identity(ticket);
        if (!identity) {
            Log(kLogMarks, LogLevel::Warning,
                [&] { return "mark not kept (the recording could not be read): " + note; });
            return Outcome::Done;
        }
        if (const auto open = Open(); open != Outcome::Done || !store_.IsOpen())
            return open == Outcome::Busy ? open : Lost(note);
        const std::optional<std::int64_t> id = store_.AddMark(*identity, positionMs, note, endMs, kind);
        if (!id)
            return Failed(Lost(note));
        realIds_[newId] = *id;
        Worked();
        return Outcome::Done;
    }

    Outcome SetSpan(std::int64_t id, std::int64_t positionMs, std::optional<std::int64_t> endMs, MarkKind kind) {
        // A new mark's Add has already run by now, since jobs keep order. An id missing from
        // realIds_ is therefore a mark that was not kept, and the edit is dropped.
        const std::optional<std::int64_t> real = Resolve(id);
        if (!real)
            return Outcome::Done;
        if (const auto open = Open(); open != Outcome::Done || !store_.IsOpen())
            return open;
        if (!store_.SetSpan(*real, positionMs, endMs, kind))
            return Failed(Outcome::Done);
        Worked();
        return Outcome::Done;
    }

    Outcome SetNote(std::int64_t id, const std::string& note) {
        const std::optional<std::int64_t> real = Resolve(id);
        if (!real)
            return Outcome::Done;
        if (const auto open = Open(); open != Outcome::Done || !store_.IsOpen())
            return open == Outcome::Busy ? open : Lost(note);
        if (!store_.SetNote(*real, note))
            return Failed(Lost(note));
        Worked();
        return Outcome::Done;
    }

    Outcome Delete(std::int64_t id) {
        const std::optional<std::int64_t> real = Resolve(id);
        if (!real)
            return Outcome::Done;
        if (const auto open = Open(); open != Outcome::Done || !store_.IsOpen())
            return open;
        if (!store_.DeleteMark(*real))
            return Failed(Outcome::Done);
        Worked();
        return Outcome::Done;
    }

    // A negative position, which ReviewMarks sends for a place near either end, clears the stored
    // place instead of setting it.
    Outcome KeepPlace(std::uint64_t ticket, std::int64_t positionMs, std::int64_t lengthMs) {
        const std::optional<RecordingIdentity>& identity = Identity(ticket);
        if (!identity)
            return Outcome::Done;
        if (const auto open = Open(); open != Outcome::Done || !store_.IsOpen())
            return open;
        const bool ok =
            positionMs >= 0 ? store_.SetResumeAt(*identity, positionMs, lengthMs) : store_.ClearResume(*identity);
        if (!ok)
            return Failed(Outcome::Done);
        Worked();
        return Outcome::Done;
    }

    // Identifies the path every time rather than by ticket, since it may name any recording, not
    // only the one shown.
    Outcome SetReviewed(const std::string& recording, const std::optional<Reviewed>& reviewed) {
        FileError error;
        const std::optional<RecordingIdentity> identity = IdentifyRecording(recording, &error);
        if (!identity)
            return Outcome::Done;
        if (const auto open = Open(); open != Outcome::Done || !store_.IsOpen())
            return open;
        const bool ok = reviewed ? store_.SetReviewed(*identity, *reviewed) : store_.ClearReviewed(*identity);
        if (!ok)
            return Failed(Outcome::Done);
        Worked();
        return Outcome::Done;
    }

private:
    // Stops at the first Busy job without popping it, so that job reruns first when retry_ fires.
    // OnBusy(true) is told once per busy spell, and OnBusy(false) once the queue empties after it.
    void Run() {
        while (!queue_.empty()) {
            if (queue_.front()() == Outcome::Busy) {
                if (!busy_) {
                    busy_ = true;
                    Tell([](ReviewMarks* owner) { owner->OnBusy(true); });
                }
                retry_.start();
                return;
            }
            queue_.pop_front();
        }
        if (busy_) {
            busy_ = false;
            Tell([](ReviewMarks* owner) { owner->OnBusy(false); });
        }
    }

    // Opens lazily, with DefaultMarksDatabase when no path was given. A failed open goes through
    // Failed, so a locked database yields Busy and any other failure closes the store, leaving the
    // next job to try again.
    Outcome Open() {
        if (store_.IsOpen())
            return Outcome::Done;
        if (path_.empty())
            path_ = DefaultMarksDatabase();
        if (store_.Open(path_))
            return Outcome::Done;
        return Failed(Outcome::Done);
    }

    // The store's last call failed: a busy database is waited for, anything else told once.
    Outcome Failed(Outcome otherwise) {
        const MarksErrorKind kind = store_.LastErrorKind();
        if (kind == MarksErrorKind::Locked)
            return Outcome::Busy;
        // reported_ holds the last kind told, so a run of the same failure is told once. A
        // different kind, or the same one after Worked cleared it, is told again.
        if (reported_ != kind) {
            reported_ = kind;
            ReviewMarks::Problem problem{store_.LastError(), kind};
            Tell([problem](ReviewMarks* owner) { owner->OnFailed(problem); });
        }
        // A damaged or newer file fails the same way again: it is opened afresh at the next write,
        // when the user may have mended it.
        store_.Close();
        return otherwise;
    }

    void Worked() {
        // The first success after a reported failure tells the owner to clear it.
        if (reported_) {
            reported_.reset();
            Tell([](ReviewMarks* owner) { owner->OnWritten(); });
        }
    }

    // A note that cannot be kept is at least in the log, word for word.
    Outcome Lost(const std::string& note) {
        if (!note.empty())
            Log(kLogMarks, LogLevel::Warning, [&] { return "note not kept: " + note; });
        return Outcome::Done;
    }

    // A ticket with no entry gives a static empty identity, so the returned reference stays valid.
    const std::optional<RecordingIdentity>& Identity(std::uint64_t ticket) {
        static const std::optional<RecordingIdentity> kNone;
        const auto found = identities_.find(ticket);
        return found == identities_.end() ? kNone : found->second;
    }

    // Positive ids come from the database and pass through unchanged. Others are marks made here
    // and resolve only once their Add has stored them.
    std::optional<std::int64_t> Resolve(std::int64_t id) const {
        if (id > 0)
            return id;
        const auto found = realIds_.find(id);
        if (found == realIds_.end())
            return std::nullopt;
        return found->second;
    }

    // Runs call on the owner's thread as a queued call.
    template <class Call>
    void Tell(Call call) {
        ReviewMarks* owner = owner_;
        QMetaObject::invokeMethod(
            owner, [owner, call] { call(owner); }, Qt::QueuedConnection);
    }

    std::string path_;
    ReviewMarks* owner_;
    MarksStore store_;
    // Per ticket; an empty identity marks a recording that could not be read.
    std::map<std::uint64_t, std::optional<RecordingIdentity>> identities_;
    std::map<std::int64_t, std::int64_t> realIds_;  // a mark made here: its id in the database
    std::deque<Job> queue_;
    QTimer retry_;
    bool busy_ = false;
    // The kind of failure last told to the owner; empty after a success.
    std::optional<MarksErrorKind> reported_;
};

namespace {

// Two hops: a queued call reaches the worker's thread, where Post runs the job at once or queues
// it behind a busy one. Jobs asked from one thread therefore reach the queue in the order asked.
template <class Call>
void OnWorker(MarksWorker* worker, Call call) {
    QMetaObject::invokeMethod(
        worker, [worker, call] { worker->Post([worker, call] { return call(*worker); }); }, Qt::QueuedConnection);
}

}  // namespace

ReviewMarks::ReviewMarks(std::string databasePath, QObject* parent)
    : QObject(parent), worker_(new MarksWorker(std::move(databasePath), this)) {
    // Lets Problem be carried by queued connections.
    qRegisterMetaType<ReviewMarks::Problem>("recplay::ReviewMarks::Problem");
    thread_.setObjectName(QStringLiteral("marks"));
    // worker_ has no parent, so it can move to thread_; the destructor deletes it.
    worker_->moveToThread(&thread_);
    thread_.start();
}

// Blocks until Finish has written what it could within kFinishWaitMs. It then ends the thread and
// deletes the worker only after the thread has stopped.
ReviewMarks::~ReviewMarks() {
    MarksWorker* worker = worker_;
    QMetaObject::invokeMethod(
        worker, [worker] { worker->Finish(kFinishWaitMs); }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
    delete worker_;
}

// The empty blocking call returns only after the worker thread has handled everything posted
// before it, so each job has run or is waiting on a busy database. Sending this object's posted
// events then applies the answers those jobs sent back.
void ReviewMarks::Sync() {
    QMetaObject::invokeMethod(
        worker_, [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::sendPostedEvents(this);
}

// The new ticket makes OnLoaded ignore answers for earlier recordings. An empty path counts as
// loaded at once, with nothing to show.
void ReviewMarks::SetRecording(const std::string& path) {
    path_ = path;
    const std::uint64_t ticket = ++ticket_;
    loaded_ = path.empty();
    marks_.clear();
    keptPlace_.reset();
    resume_.reset();
    if (path.empty())
        return;
    OnWorker(worker_, [ticket, path](MarksWorker& worker) { return worker.Show(ticket, path); });
}

void ReviewMarks::OnLoaded(std::uint64_t ticket, std::vector<Mark> marks, std::optional<MarksStore::Resume> resume) {
    if (ticket != ticket_)
        return;
    // Marks added while the recording was being read are kept beside what the database holds.
    for (Mark& mark : marks_) {
        // Marks not yet stored carry negative ids; those added since SetRecording would otherwise
        // be lost when the database's list replaces marks_.
        if (mark.id < 0)
            marks.push_back(std::move(mark));
    }
    marks_ = std::move(marks);
    Sort();
    resume_ = resume;
    // A place kept since the recording was set is newer than the stored one and stays; -1 means no
    // place.
    if (!keptPlace_)
        keptPlace_ = resume ? resume->positionMs : -1;
    loaded_ = true;
    emit LoadedChanged();
}

std::optional<std::int64_t> ReviewMarks::Add(std::int64_t positionMs, const std::string& note,
                                             std::optional<std::int64_t> endMs, MarkKind kind) {
    if (path_.empty())
        return std::nullopt;
    // Ids for marks made here count down from nextNewId_. OnLoaded and Resolve take ids that are
    // not positive as such marks.
    const std::int64_t id = nextNewId_--;
    // After those at the same place, as Sort() keeps them, without sorting them all again.
    const auto place = std::upper_bound(marks_.begin(), marks_.end(), positionMs,
                                        [](std::int64_t at, const Mark& mark) { return at < mark.positionMs; });
    marks_.insert(place, Mark{id, positionMs, note, endMs, kind});
    // The ticket ties the mark to the recording shown now, even if another is set before the job
    // runs.
    const std::uint64_t ticket = ticket_;
    OnWorker(worker_, [ticket, id, positionMs, note, endMs, kind](MarksWorker& worker) {
        return worker.Add(ticket, id, positionMs, note, endMs, kind);
    });
    return id;
}

// Changes the local copy and re-sorts at once; the database follows behind any earlier job.
void ReviewMarks::SetSpan(std::int64_t id, std::int64_t positionMs, std::optional<std::int64_t> endMs, MarkKind kind) {
    for (Mark& mark : marks_) {
        if (mark.id == id) {
            mark.positionMs = positionMs;
            mark.endMs = endMs;
            mark.kind = kind;
        }
    }
    Sort();
    OnWorker(worker_, [id, positionMs, endMs, kind](MarksWorker& worker) {
        return worker.SetSpan(id, positionMs, endMs, kind);
    });
}

void ReviewMarks::SetNote(std::int64_t id, const std::string& note) {
    for (Mark& mark : marks_) {
        if (mark.id == id)
            mark.note = note;
    }
    OnWorker(worker_, [id, note](MarksWorker& worker) { return worker.SetNote(id, note); });
}

std::optional<Mark> ReviewMarks::Delete(std::int64_t id) {
    // An unknown id returns nothing and posts nothing; otherwise a copy of the removed mark is
    // returned.
    const auto gone = std::find_if(marks_.begin(), marks_.end(), [id](const Mark& mark) { return mark.id == id; });
    if (gone == marks_.end())
        return std::nullopt;
    const Mark mark = *gone;
    marks_.erase(gone);
    OnWorker(worker_, [id](MarksWorker& worker) { return worker.Delete(id); });
    return mark;
}

std::optional<std::int64_t> ReviewMarks::LeftAt(std::int64_t lengthMs) const {
    // A place within kResumeMarginMs of either end counts as none. This is the same test KeepPlace
    // uses, so only a place strictly inside is offered.
    if (!loaded_ || !resume_ || resume_->positionMs <= kResumeMarginMs ||
        resume_->positionMs >= lengthMs - kResumeMarginMs)
        return std::nullopt;
    return resume_->positionMs;
}

void ReviewMarks::KeepPlace(std::int64_t positionMs, std::int64_t lengthMs) {
    if (path_.empty())
        return;
    // Near either end the place becomes -1, which the worker turns into clearing it. An unchanged
    // place posts nothing, so the database is written only when the place moves.
    const bool partWay = positionMs > kResumeMarginMs && positionMs < lengthMs - kResumeMarginMs;
    const std::int64_t place = partWay ? positionMs : -1;
    if (keptPlace_ == place)
        return;
    keptPlace_ = place;
    const std::uint64_t ticket = ticket_;
    OnWorker(worker_,
             [ticket, place, lengthMs](MarksWorker& worker) { return worker.KeepPlace(ticket, place, lengthMs); });
}

void ReviewMarks::SetReviewed(const std::string& path, std::optional<Reviewed> reviewed) {
    if (path.empty())
        return;
    OnWorker(worker_, [path, reviewed](MarksWorker& worker) { return worker.SetReviewed(path, reviewed); });
}

void ReviewMarks::OnFailed(Problem problem) {
    // failure_ keeps the last problem until OnWritten reports a success.
    failure_ = problem;
    emit Failed(problem);
}

void ReviewMarks::OnWritten() {
    failure_.reset();
}

void ReviewMarks::OnBusy(bool busy) {
    busy_ = busy;
    emit BusyChanged(busy);
}

void ReviewMarks::Sort() {
    // Stable, so marks at one position keep their relative order, as Add's insertion does.
    std::stable_sort(marks_.begin(), marks_.end(),
                     [](const Mark& a, const Mark& b) { return a.positionMs < b.positionMs; });
}

}  // namespace recplay

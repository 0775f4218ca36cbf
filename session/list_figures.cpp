/*
 * Gathers each listed recording's stored state and figures, and measures those that lack figures,
 * across three kinds of thread. The list's thread posts a listing to ListStoreWorker, which reads
 * it from the marks database a chunk at a time and posts each chunk back to OnRead. Recordings
 * without figures become Jobs in the shared Queue; the detached measuring threads take them and
 * post results to OnMeasured, and the worker stores the new figures through Put. A generation
 * number, kept in generation_ and mirrored in latest_ for the worker, lets every answer for a
 * replaced listing be dropped. Answers are gathered and emitted at most every kGatherMs.
 */
#include "session/list_figures.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <utility>

#include "analysis/measure_recording.h"
#include "decode/wav.h"
#include "platform/log.h"

namespace recplay {

// The database's side, on its own thread: identities and states read a chunk at a time, measured
// figures written.
class ListStoreWorker : public QObject {
public:
    ListStoreWorker(std::string path, std::shared_ptr<ListFigures::Queue> queue,
                    std::shared_ptr<std::atomic<std::uint64_t>> latest)
        : path_(std::move(path)), queue_(std::move(queue)), latest_(std::move(latest)) {}

    // Reads one listing in chunks of kReadChunk and posts each chunk to the list, with the last
    // chunk flagged so the list can count the read as answered. An empty listing still runs the
    // loop once, so the list is told with last set and its reading_ count comes down. When measure
    // is false (a reread), no measurement is queued.
    void Read(std::uint64_t generation, const std::vector<std::string>& paths, bool measure) {
        Open();
        for (std::size_t from = 0; from < paths.size() || from == 0; from += ListFigures::kReadChunk) {
            const std::size_t to = std::min(paths.size(), from + ListFigures::kReadChunk);
            // A listing that another has replaced is not read on.
            if (latest_->load() != generation) {
                // The empty answer still carries last, so a read cut short also lowers the list's
                // count of reads under way.
                Tell(generation, {}, {}, true);
                return;
            }
            const std::span<const std::string> chunk(paths.data() + from, to - from);
            std::vector<std::optional<RecordingIdentity>> identities;
            // With the database open, the store identifies the whole chunk. Without it, each file
            // is identified directly, so readable files still become jobs and get measured even
            // though nothing is kept.
            if (store_.IsOpen()) {
                identities = store_.IdentifyFiles(chunk);
            } else {
                for (const std::string& path : chunk) {
                    FileError error;
                    identities.push_back(IdentifyRecording(path, &error));
                }
            }
            std::vector<RecordingIdentity> known;
            for (const auto& identity : identities)
                if (identity)
                    known.push_back(*identity);
            // States and notes come back only for the identified recordings, in their order, and
            // both stay empty without a database.
            std::vector<RecordingState> states;
            std::vector<std::string> notes;
            if (store_.IsOpen()) {
                states = store_.States(known, kFiguresAnalysisVersion);
                notes = store_.NotesOf(known);
            }
            std::vector<ListState> read;
            std::vector<ListFigures::Job> unmeasured;
            // k walks the answers for identified files in step with the rows and skips unreadable
            // ones. E.g. identities {A, none, B}: rows 0 and 2 take states[0] and states[1]. The
            // bounds checks leave a row without state if the store answered fewer than asked.
            std::size_t k = 0;
            for (std::size_t i = 0; i < chunk.size(); ++i) {
                ListState state;
                state.path = chunk[i];
                if (identities[i]) {
                    if (k < states.size())
                        state.state = std::move(states[k]);
                    if (k < notes.size())
                        state.notes = std::move(notes[k]);
                    // A job carries the identity read now, so the measuring thread can check that
                    // the bytes it measured are the ones listed.
                    if (measure && !state.state.figures)
                        unmeasured.push_back({generation, chunk[i], *identities[i]});
                    ++k;
                }
                read.push_back(std::move(state));
            }
            // last is true only on the chunk that reaches the end of paths.
            Tell(generation, std::move(read), std::move(unmeasured), to == paths.size());
            if (paths.empty())
                return;
        }
    }

    // Called for figures of any generation, since they belong to the identified bytes rather than
    // to a listing.
    void Put(const RecordingIdentity& identity, const RecordingFigures& figures) {
        Open();
        // Not kept (a busy or failing database): the call is measured again when next listed.
        if (store_.IsOpen() && !store_.PutFigures(identity, kFiguresAnalysisVersion, figures))
            Log(kLogMarks, LogLevel::Warning, [&] { return "figures not kept: " + store_.LastError(); });
    }

    void Close() { store_.Close(); }

private:
    // Opens the database once, on first use. After a failure, failed_ stops every later call from
    // trying again, so a missing database costs one attempt and one warning.
    void Open() {
        if (store_.IsOpen() || failed_)
            return;
        if (path_.empty())
            path_ = DefaultMarksDatabase();
        // Without a database the figures are still measured and shown, only not kept.
        if (path_.empty() || !store_.Open(path_)) {
            failed_ = true;
            Log(kLogMarks, LogLevel::Warning, [&] { return "list figures not kept: " + store_.LastError(); });
        }
    }

    // The mutex is held across the check and the post. The destructor clears owner under the same
    // mutex, so no post can slip in for a list that has already gone.
    void Tell(std::uint64_t generation, std::vector<ListState> states, std::vector<ListFigures::Job> unmeasured,
              bool last) {
        // The list may be gone (this thread was left reading a file system that stalls): then
        // nobody is told.
        const std::lock_guard lock(queue_->mutex);
        ListFigures* owner = queue_->owner;
        if (owner == nullptr)
            return;
        QMetaObject::invokeMethod(
            owner,
            [owner, generation, states = std::move(states), unmeasured = std::move(unmeasured), last]() mutable {
                owner->OnRead(generation, std::move(states), std::move(unmeasured), last);
            },
            Qt::QueuedConnection);
    }

    std::string path_;
    std::shared_ptr<ListFigures::Queue> queue_;  // its owner: the list, while there is one
    // The generation the list wants read, checked before each chunk.
    std::shared_ptr<std::atomic<std::uint64_t>> latest_;
    MarksStore store_;
    bool failed_ = false;
};

ListFigures::ListFigures(std::string databasePath, QObject* parent) : QObject(parent) {
    // Lets the vector be carried by queued connections such as StatesRead's.
    qRegisterMetaType<std::vector<ListState>>("std::vector<recplay::ListState>");
    latest_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    worker_ = new ListStoreWorker(std::move(databasePath), queue_, latest_);
    thread_->setObjectName(QStringLiteral("list figures"));
    // Read, Put and Close are invoked with queued connections, so they run on thread_ one at a
    // time in the order posted.
    worker_->moveToThread(thread_);
    thread_->start();
    flush_.setSingleShot(true);
    flush_.setInterval(kGatherMs);
    connect(&flush_, &QTimer::timeout, this, &ListFigures::Flush);
    // Set under no lock before any read or job exists; the worker and measuring threads read it
    // only under the mutex.
    queue_->owner = this;
    // The measuring threads outlive the list if they must (a ten-hour call takes a while to
    // decode): they hold the queue, never the list.
    for (int i = 0; i < kMeasuringThreads; ++i)
        std::thread([queue = queue_] { Measure(queue); }).detach();
}

// Stops the measuring threads, cuts off every answer, ends any read at its next chunk and closes
// the database on its own thread. Closing waits at most kLetGoAfterMs.
ListFigures::~ListFigures() {
    {
        // Under the mutex, so once it is released no worker or measuring thread can post to this
        // object. Queued jobs are dropped, and each idle thread returns from its wait.
        const std::lock_guard lock(queue_->mutex);
        queue_->stop = true;
        queue_->owner = nullptr;
        queue_->jobs.clear();
    }
    queue_->wake.notify_all();
    // All ones differs from the generation any read carries, so a Read in progress stops at its
    // next chunk.
    latest_->store(~std::uint64_t{0});
    ListStoreWorker* worker = worker_;
    QThread* thread = thread_;
    // Close and quit run after everything already posted to the worker, so a pending Put is still
    // written first.
    QMetaObject::invokeMethod(
        worker,
        [worker, thread] {
            worker->Close();
            thread->quit();
        },
        Qt::QueuedConnection);
    // A chunk being read from a file system that stalls (a hung network share) does not hold the
    // window's closing: the thread is left to end by itself, telling nobody.
    if (!thread_->wait(kLetGoAfterMs)) {
        // Both go once the thread ends: the worker as its thread finishes, the thread from the
        // event loop of this one, if it still runs then.
        QObject::connect(thread, &QThread::finished, worker, &QObject::deleteLater);
        QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        Log(kLogMarks, LogLevel::Warning, [] {
            return std::string("the list's reading did not end (a file system that stalls); left to end by itself");
        });
        return;
    }
    // The thread has ended in time, so both can be deleted here.
    delete worker_;
    delete thread_;
}

// Starts a new listing. The bumped generation makes the worker abandon an older read at its next
// chunk and makes OnRead and OnMeasured drop older answers. Waiting jobs are cleared, but
// measurements under way finish and still have their figures stored.
void ListFigures::SetPaths(std::vector<std::string> paths) {
    const std::uint64_t generation = ++generation_;
    latest_->store(generation);
    {
        const std::lock_guard lock(queue_->mutex);
        queue_->jobs.clear();
    }
    gathered_.clear();
    ++reading_;
    ListStoreWorker* worker = worker_;
    QMetaObject::invokeMethod(
        worker, [worker, generation, paths = std::move(paths)] { worker->Read(generation, paths, true); },
        Qt::QueuedConnection);
}

// Rereads under the current generation without measuring, so its answers are dropped if SetPaths
// starts another listing first.
void ListFigures::Reread(std::vector<std::string> paths) {
    if (paths.empty())
        return;
    const std::uint64_t generation = generation_;
    ++reading_;
    ListStoreWorker* worker = worker_;
    QMetaObject::invokeMethod(
        worker, [worker, generation, paths = std::move(paths)] { worker->Read(generation, paths, false); },
        Qt::QueuedConnection);
}

// Reorders waiting jobs by their place in paths; jobs not named rank after every named one. The
// stable sort keeps the order among equal ranks, e.g. paths {b, a} over jobs [a, c, b] gives [b,
// a, c]. The map holds views into paths, and a path named twice keeps its first rank.
void ListFigures::Prioritise(const std::vector<std::string>& paths) {
    std::unordered_map<std::string_view, std::size_t> rank;
    rank.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        rank.emplace(paths[i], i);
    const auto rankOf = [&](const Job& job) {
        const auto found = rank.find(job.path);
        return found == rank.end() ? paths.size() : found->second;
    };
    const std::lock_guard lock(queue_->mutex);
    std::stable_sort(queue_->jobs.begin(), queue_->jobs.end(),
                     [&](const Job& a, const Job& b) { return rankOf(a) < rankOf(b); });
}

// reading_ and gathered_ belong to this thread, so only the queue's counts need the mutex. A
// measurement under way counts through busy until its thread posts the answer.
bool ListFigures::Idle() const {
    if (reading_ != 0 || !gathered_.empty())
        return false;
    const std::lock_guard lock(queue_->mutex);
    return queue_->jobs.empty() && queue_->busy == 0;
}

// Counts measurements under way as well as those still queued.
std::size_t ListFigures::Waiting() const {
    const std::lock_guard lock(queue_->mutex);
    return queue_->jobs.size() + static_cast<std::size_t>(queue_->busy);
}

void ListFigures::OnRead(std::uint64_t generation, std::vector<ListState> states, std::vector<Job> unmeasured,
                         bool last) {
    // reading_ drops on the last chunk of any read, current or not, so a replaced listing cannot
    // hold Idle false.
    if (last)
        --reading_;
    if (generation == generation_) {
        if (!unmeasured.empty()) {
            {
                const std::lock_guard lock(queue_->mutex);
                for (Job& job : unmeasured)
                    queue_->jobs.push_back(std::move(job));
            }
            queue_->wake.notify_all();
        }
        for (ListState& state : states)
            gathered_.push_back(std::move(state));
    }
    // Started only when not running, so the timer fires kGatherMs after the first answer of a
    // batch, not after the last.
    if (!gathered_.empty() && !flush_.isActive())
        flush_.start();
    CheckSettled();
}

// Figures whose identity still matched are stored whatever the generation. A measurement that
// failed, or whose file changed, carries no figures and is not shown, so its row keeps what it
// had.
void ListFigures::OnMeasured(std::uint64_t generation, ListState state, std::optional<RecordingIdentity> identity) {
    if (identity && state.state.figures) {
        ListStoreWorker* worker = worker_;
        QMetaObject::invokeMethod(
            worker, [worker, identity = *identity, figures = *state.state.figures] { worker->Put(identity, figures); },
            Qt::QueuedConnection);
    }
    if (generation == generation_ && state.state.figures) {
        gathered_.push_back(std::move(state));
        if (!flush_.isActive())
            flush_.start();
    }
    CheckSettled();
}

void ListFigures::Flush() {
    // std::exchange leaves gathered_ empty, which Idle needs.
    if (!gathered_.empty())
        emit StatesRead(std::exchange(gathered_, {}));
    CheckSettled();
}

void ListFigures::CheckSettled() {
    // Emits on every call that finds the object idle, so Settled can come more than once.
    if (Idle())
        emit Settled();
}

// Takes jobs one at a time until stop is set. busy is raised under the lock the job is taken
// under, so Idle and Waiting never miss a job that has left the queue but is not yet counted.
void ListFigures::Measure(std::shared_ptr<Queue> queue) {
    // Measuring yields to the window: on a machine with as many busy threads as cores, the thread
    // that answers the user comes first.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kMeasuringNice);
    for (;;) {
        Job job;
        {
            std::unique_lock lock(queue->mutex);
            queue->wake.wait(lock, [&] { return queue->stop || !queue->jobs.empty(); });
            if (queue->stop)
                return;
            job = std::move(queue->jobs.front());
            queue->jobs.pop_front();
            ++queue->busy;
        }
        FileError error;
        const std::optional<AnalysisSummary> summary = MeasureRecordingFile(job.path, &error);
        // The figures belong to the bytes identified: a call that changed while it was measured
        // (still being recorded) is measured again when it is next listed.
        std::optional<RecordingIdentity> identity;
        if (summary) {
            identity = IdentifyRecording(job.path, &error);
            if (identity && !(*identity == job.identity))
                identity.reset();
        }
        ListState state;
        state.path = std::move(job.path);
        state.measured = true;
        if (summary && identity)
            state.state.figures =
                RecordingFigures{summary->samples, summary->speechSamples, summary->longestSilenceSamples,
                                 summary->integratedLufs, summary->truePeakDbtp};
        // busy is lowered under the same lock as the post, so Idle cannot see the job finished
        // before its answer is on its way. The owner check also holds the destructor off until the
        // post is done.
        const std::lock_guard lock(queue->mutex);
        --queue->busy;
        if (ListFigures* owner = queue->owner)
            QMetaObject::invokeMethod(
                owner,
                [owner, generation = job.generation, state = std::move(state), identity]() mutable {
                    owner->OnMeasured(generation, std::move(state), identity);
                },
                Qt::QueuedConnection);
    }
}

}  // namespace recplay

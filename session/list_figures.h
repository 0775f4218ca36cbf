// What a folder's list shows of each recording besides its name, size and date: the analysis'
// figures, whether it was reviewed, how many marks it has and its notes. They are read from the
// marks database on a thread of its own, a folder at a time; figures never measured (or measured by
// another version of the analysis) are measured on at most kMeasuringThreads threads, the rows the
// reviewer looks at first, and kept in the database, so that a call is measured once for as long
// as its bytes stay the same. Nothing here runs on the caller's thread but bookkeeping.
#pragma once

#include <QObject>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "marks/marks_store.h"

namespace recplay {

class ListStoreWorker;

// One recording of the list, as the database (or a measurement) told it.
struct ListState {
    std::string path;
    RecordingState state;
    std::string notes;      // every note, one a line
    bool measured = false;  // the figures were just measured (not read)
};

class ListFigures : public QObject {
    Q_OBJECT
public:
    static constexpr int kMeasuringThreads = 2;
    // The measuring threads' niceness (higher: they yield to others).
    static constexpr int kMeasuringNice = 10;
    // How many files one read of the database takes: a large folder's first rows come early.
    static constexpr int kReadChunk = 256;
    // Answers are gathered this long, so that the list changes a few times a second, not per call.
    static constexpr int kGatherMs = 100;
    // The longest the list's going waits for a read of the database or the files to end.
    static constexpr int kLetGoAfterMs = 500;

    // `databasePath` empty: DefaultMarksDatabase().
    explicit ListFigures(std::string databasePath = {}, QObject* parent = nullptr);
    ~ListFigures() override;

    // The recordings of a listing (a folder shown anew or read again). What was asked for an
    // earlier listing and not yet measured is dropped.
    void SetPaths(std::vector<std::string> paths);
    // The order the waiting measurements are taken in: these first, in this order (the rows in view,
    // then those nearest them); the rest after them.
    void Prioritise(const std::vector<std::string>& paths);
    // Reads these recordings' states again (a review set, marks changed).
    void Reread(std::vector<std::string> paths);
    // Nothing is being read or measured, and every answer has been told.
    bool Idle() const;
    // Recordings waiting to be measured.
    std::size_t Waiting() const;

signals:
    void StatesRead(const std::vector<recplay::ListState>& states);
    // Everything asked has been read and measured.
    void Settled();

private:
    friend class ListStoreWorker;
    struct Job {
        std::uint64_t generation;
        std::string path;
        RecordingIdentity identity;
    };
    // Between this thread, the store's and the measuring threads.
    struct Queue {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<Job> jobs;
        int busy = 0;  // measurements under way
        bool stop = false;
        ListFigures* owner = nullptr;  // cleared when the list goes: a thread measuring a long call tells nobody
    };

    void OnRead(std::uint64_t generation, std::vector<ListState> states, std::vector<Job> unmeasured, bool last);
    void OnMeasured(std::uint64_t generation, ListState state, std::optional<RecordingIdentity> identity);
    static void Measure(std::shared_ptr<Queue> queue);  // a measuring thread's loop
    void Flush();
    void CheckSettled();

    QThread* thread_ = new QThread;  // not a child: left running, never destroyed, when a read stalls
    ListStoreWorker* worker_;        // on thread_
    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    std::shared_ptr<std::atomic<std::uint64_t>> latest_;  // the listing being read, for the store's thread
    std::uint64_t generation_ = 0;
    int reading_ = 0;  // reads asked and not yet answered in full
    std::vector<ListState> gathered_;
    QTimer flush_;
};

}  // namespace recplay

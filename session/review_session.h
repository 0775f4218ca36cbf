// A reviewer's session with the recordings, without a widget: the recording being heard (converted
// on a thread of its own and played from its first samples on), its marks and the place it was
// left, the A-B loop, rewind on resume, skip silence, the automatic volume, the speed and the
// volume, the next and the previous recording, and the settings all these read. The window, the
// session bus (MPRIS) and the tests drive this one object; it tells what changed by its signals and
// never throws: what goes wrong is a Problem, which the caller words and shows.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/content_check.h"
#include "conversion/background_conversion.h"
#include "marks/marks_store.h"
#include "platform/file_io.h"
#include "player/playback_engine.h"
#include "session/review_marks.h"
#include "session/review_settings.h"

namespace recplay {

class RecordingAnalysis;
class SoundSink;

// Something the session could not do, for the caller to tell the user.
struct SessionProblem {
    enum class Kind {
        NoAudio,          // the recording is empty, or shorter than one frame of its encoding
        CannotPlay,       // nothing of it could be played: `error` says which file and why
        CannotPlayToEnd,  // it plays up to where the conversion failed: `error` says why
        Sound,            // the sound output went away, or Play found none: `reason`
        Marks,            // the marks database cannot be used: `reason` (marks stay off this run)
    };
    Kind kind;
    std::string recording;                            // the recording concerned
    FileError error;                                  // CannotPlay, CannotPlayToEnd
    QString reason;                                   // Sound, Marks
    MarksErrorKind marksKind = MarksErrorKind::None;  // Marks
};

class ReviewSession : public QObject {
    Q_OBJECT
public:
    using State = PlaybackEngine::State;

    // Speed, 0.5 to 3.0 in steps of 0.25.
    static constexpr double kMinSpeed = 0.5;
    static constexpr double kMaxSpeed = 3.0;
    static constexpr double kSpeedStep = 0.25;
    // Volume in steps of 1 dB: 0 is silent, kUnityVolume the recording as it is, kMaxVolumeStep +12 dB.
    static constexpr int kUnityVolume = 36;
    static constexpr int kMaxVolumeStep = 48;
    // While a recording plays, its place is kept this often, so that a crash loses little.
    static constexpr int kKeepPlaceEveryMs = 10'000;
    // PositionChanged comes this often while playing.
    static constexpr int kPositionEveryMs = 200;

    // Where a session keeps its files; an empty path stands for the user's own.
    struct Places {
        std::string marksDatabase;    // default: DefaultMarksDatabase()
        QString settingsFile;         // default: recplay.conf of the user's configuration folder
        std::string temporaryFolder;  // default: ProcessTemporaryFolder()
    };

    // Sound goes to the sound server.
    explicit ReviewSession(Places places = {}, QObject* parent = nullptr);
    // Sound goes to `sink` (a test's).
    ReviewSession(std::unique_ptr<SoundSink> sink, Places places, QObject* parent = nullptr);
    ~ReviewSession() override;  // keeps the place reached, then lets go of the recording

    // ---- The recording ----

    // Looks at the recording's bytes, then converts and plays it (from where it was left, when the
    // resume setting is on). One without audio is a NoAudio problem; one whose bytes do not look
    // like its name's encoding is not opened unless `anyway`: Doubtful asks the caller first.
    void Open(const std::string& path, bool anyway = false);
    // Opens `path` decoded as `format`, whatever its name chooses (bytes of another encoding, played
    // as what they are; the file is not renamed).
    void OpenAs(const std::string& path, RecordingFormat format);
    // Keeps the place reached and lets go of the recording.
    void Close();
    // The recording being converted or played; empty: none.
    const std::string& Recording() const { return recording_; }
    // Being looked at or converted, with nothing to play yet.
    bool Opening() const { return phase_ == Phase::Checking || phase_ == Phase::Starting; }
    // Being looked at or converted (and perhaps played already).
    bool Converting() const { return phase_ != Phase::Idle || !checking_.empty(); }
    // The recording whose bytes are being looked at before it opens; empty: none.
    const std::string& Checking() const { return checking_; }
    // The engine has it: it can be played, paused, sought.
    bool IsOpen() const { return engine_->IsOpen(); }
    State state() const { return engine_->state(); }
    // What has been heard, in milliseconds of the recording; 0 with nothing open.
    qint64 Position() const { return engine_->Position(); }
    qint64 Length() const { return engine_->Length(); }
    // The WAV file the recording is converted into (and played from while it grows).
    const std::string& WavPath() const { return conversion_.WavPath(); }
    // What the conversion has found so far: speech segments, loudness. Null before the first Open.
    std::shared_ptr<const RecordingAnalysis> Analysis() const { return conversion_.Analysis(); }

    // ---- Playing ----

    // Play from the position (from the start when at the end), or resume a pause.
    void Play();
    // Pauses a play; nothing otherwise.
    void Pause();
    // A play pauses; anything else open plays.
    void PlayOrPause();
    void Stop();
    // Moves to `milliseconds`, kept within the recording.
    void Seek(qint64 milliseconds);
    // Moves by `milliseconds` (back when negative), within the recording.
    void Skip(qint64 milliseconds);

    // ---- What the reviewer sets; remembered ----

    double Speed() const { return speed_; }
    // Brought onto the steps within the range.
    void SetSpeed(double speed);
    int VolumeStep() const { return volumeStep_; }
    void SetVolumeStep(int step);
    // The linear gain of a volume step (0 for silent).
    static double VolumeOfStep(int step);
    // The volume step nearest a linear gain (silence its own step).
    static int StepOfVolume(double gain);
    bool SkipSilence() const { return engine_->SkipSilence(); }
    void SetSkipSilence(bool on);
    bool AutoVolume() const { return engine_->AutoVolume(); }
    void SetAutoVolume(bool on);
    // Reduce hiss (off at first): line hiss is taken out before the speed is changed.
    bool Denoise() const { return engine_->Denoise(); }
    void SetDenoise(bool on);
    // Play the next recording when one ends.
    bool PlayNext() const { return settings_->PlayNext(); }
    void SetPlayNext(bool on);
    // Start a recording from where it was left.
    bool ResumeWhereLeft() const { return settings_->Resume(); }
    void SetResumeWhereLeft(bool on);
    bool RewindOnResume() const { return engine_->ResumeRewind(); }
    void SetRewindOnResume(bool on);
    // Protect (off at first): the spans marked "redact" play as the redaction tone, as every
    // exported copy has them, so that a reviewer never hears again what was marked.
    bool Protect() const { return settings_->Protect(); }
    void SetProtect(bool on);
    ReviewSettings& Settings() { return *settings_; }

    // ---- Marks ----

    // The open recording's marks, in order of time (those of the database once they are read, and
    // those added since).
    const std::vector<Mark>& Marks() const;
    bool MarksLoaded() const { return marks_.Loaded(); }
    // Writes of marks and places wait for a busy database.
    bool MarksWaiting() const { return marks_.Busy(); }
    // The database marks are kept in (empty: DefaultMarksDatabase()).
    const std::string& MarksDatabase() const { return marksDatabase_; }
    // Returns once the marks' worker has taken up what was asked of it so far and its answers are in.
    void SyncMarks() { marks_.Sync(); }
    // A mark where the recording is heard (at its start while it opens); its id (negative until the
    // recording is opened anew), or nothing when there is no recording.
    std::optional<std::int64_t> AddMark();
    // Whoever edits a note shows it already: no MarksChanged.
    void SetNote(std::int64_t id, const std::string& note);
    void DeleteMark(std::int64_t id);
    // Puts back the mark deleted last; its new id, or nothing when there is none to put back.
    std::optional<std::int64_t> UndoDelete();
    // A span mark [startMs, endMs) (ordered, kept within the recording) of `kind`; its id, or
    // nothing without a recording or for an empty span.
    std::optional<std::int64_t> AddSpan(qint64 startMs, qint64 endMs, MarkKind kind);
    // The A-B loop as a span mark; nothing without a loop.
    std::optional<std::int64_t> SpanFromLoop(MarkKind kind);
    // Pressed at a span's start and again at its end, where the recording is heard: the first
    // press remembers the start (SpanStart), the second makes the span of `kind` and returns it.
    std::optional<std::int64_t> SpanKey(MarkKind kind);
    std::optional<qint64> SpanStart() const { return spanStart_; }
    // Makes a mark a span of `kind` (a place stays a place, of that kind).
    void SetMarkKind(std::int64_t id, MarkKind kind);
    bool CanUndoDelete() const { return deleted_.has_value(); }

    // ---- Reviewed ----

    // The reviewer says the recording at `path` (the open one when empty) is reviewed, now, or
    // that it is not. A recording played to its end is reviewed by itself.
    void SetReviewed(const std::string& path, bool reviewed);

    // ---- The A-B loop ----

    enum class LoopEvent { StartSet, Set, Cleared, NeedsStart, TooShort };
    // A sets the loop's start and B its end, where the recording is heard; A or B on a loop, or A
    // again before B, clears it. Nothing with no recording open.
    void LoopKey(bool a);
    void ClearLoop();
    // A, set and waiting for B.
    std::optional<qint64> LoopStart() const { return loopA_; }
    std::optional<PlaybackEngine::LoopSpan> Loop() const { return engine_->Loop(); }

    // ---- Neighbours ----

    // The recording `rows` after (before, when negative) `from` in the caller's order (the list's),
    // or the one to start from when `from` is empty; empty when there is none.
    using Neighbour = std::function<std::string(const std::string& from, int rows)>;
    void SetNeighbours(Neighbour neighbour) { neighbour_ = std::move(neighbour); }
    // Whether there is a recording `rows` away from the one open.
    bool HasNeighbour(int rows) const;
    // Opens the recording `rows` away from the one open; false when there is none.
    bool OpenNeighbour(int rows);

signals:
    // The bytes of `path` are being looked at, before it opens (a moment, unless its file system
    // stalls: then until it answers, or another recording is opened).
    void Reading(const QString& path);
    // A recording is being opened (its marks, speech and loop start afresh); empty: none.
    void RecordingChanged(const QString& path);
    void StateChanged(recplay::ReviewSession::State state);
    // While playing, every kPositionEveryMs; at once after a seek.
    void PositionChanged(qint64 milliseconds);
    void LengthChanged(qint64 milliseconds);
    // A stretch of talking, found as the recording is converted.
    void SpeechFound(qint64 beginMs, qint64 endMs);
    // The marks changed; `current` is the one to show selected (0: none).
    void MarksChanged(std::int64_t current);
    void LoopChanged(recplay::ReviewSession::LoopEvent event);
    // Speed, volume, a switch.
    void SettingsChanged();
    // The recording was started where it was left, at `leftMs` (play starts a little before).
    void Resumed(qint64 leftMs);
    // `path` was reviewed (`at`, seconds since 1970; by playing it to its end unless `byReviewer`),
    // or is not (`at` 0). The database keeps the first date a call was reviewed.
    void ReviewedChanged(const QString& path, qint64 at, bool byReviewer);
    // A mark was deleted; UndoDelete puts it back.
    void MarkDeleted(const recplay::Mark& mark);
    // A mark was made while the marks database fails: it is tried, but may not be kept.
    void MarkMayBeLost(const QString& reason, recplay::MarksErrorKind kind);
    // The marks database is busy (another program holds it): marks and places wait in memory.
    void MarksBusy(bool busy);
    void Problem(const recplay::SessionProblem& problem);
    // The sound came back after a Sound problem: play went on from where it stopped.
    void SoundRestored();
    // `path`'s bytes do not look like its name's encoding: it is not opened until the caller opens it
    // `anyway`.
    void Doubtful(const QString& path, const recplay::ContentCheck& check);

private:
    void Wire();
    void WatchConversion();
    void StartPlaying();
    void StartWhereLeft();
    void KeepPlace();
    void FollowSpeech();
    void OnEngineState(State state);
    void OnMarksLoaded();
    void MarkReviewed(const std::string& path, ReviewedBy by);
    void ApplySettings();
    void ApplyProtection();

    enum class Phase { Idle, Checking, Starting, Streaming };
    struct Checked {
        std::uint64_t ticket;
        std::string path;
        bool anyway;
        std::optional<RecordingFormat> decodeAs;
        ContentCheck check;
        bool read;
    };
    void Look(const std::string& path, bool anyway, std::optional<RecordingFormat> decodeAs);
    void OnChecked(const Checked& checked);
    // What a thread that looks at a recording finds its session by; cleared when the session goes.
    struct Guard {
        explicit Guard(ReviewSession* owner) : session(owner) {}
        std::mutex mutex;
        ReviewSession* session;
    };
    std::shared_ptr<Guard> guard_ = std::make_shared<Guard>(this);
    std::uint64_t openTicket_ = 0;
    std::string checking_;

    std::string marksDatabase_;
    std::unique_ptr<ReviewSettings> settings_;
    std::unique_ptr<PlaybackEngine> engine_;
    BackgroundConversion conversion_;
    ReviewMarks marks_;
    std::string temporaryFolder_;
    std::string recording_;
    Phase phase_ = Phase::Idle;
    QTimer conversionWatch_;
    QTimer positionClock_;
    QTimer placeKeeper_;
    std::size_t speechShown_ = 0;
    std::optional<qint64> loopA_;
    std::optional<qint64> spanStart_;  // SpanKey pressed once
    std::optional<qint64> resumedAt_;  // where the open recording had been left, until a seek
    bool awaitingResume_ = false;      // play began before the place it was left was read
    bool movedSinceOpen_ = false;      // the reviewer chose a place since it was opened
    std::optional<Mark> deleted_;      // for an undo
    State lastState_ = State::Closed;
    double speed_ = 1.0;
    int volumeStep_ = kUnityVolume;
    Neighbour neighbour_;
};

}  // namespace recplay

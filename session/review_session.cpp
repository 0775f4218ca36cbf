#include "session/review_session.h"

#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>
#include <utility>

#include "analysis/recording_analysis.h"
#include "conversion/passage.h"
#include "decode/recording.h"
#include "decode/wav.h"
#include "player/gain.h"
#include "player/sound_sink.h"
#include "player/log_categories.h"

namespace recplay {
namespace {

constexpr std::int64_t kSamplesPerMs = kSampleRate / 1000;

qint64 Clamped(qint64 milliseconds, qint64 length) {
    return std::clamp<qint64>(milliseconds, 0, length);
}

// a + b, held within qint64: a jump asked from outside may be any number.
qint64 SaturatedSum(qint64 a, qint64 b) {
    qint64 sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

}  // namespace

ReviewSession::ReviewSession(Places places, QObject* parent)
    : QObject(parent),
      marksDatabase_(places.marksDatabase),
      settings_(std::make_unique<ReviewSettings>(places.settingsFile)),
      engine_(std::make_unique<PlaybackEngine>()),
      marks_(std::move(places.marksDatabase)),
      temporaryFolder_(std::move(places.temporaryFolder)) {
    Wire();
}

ReviewSession::ReviewSession(std::unique_ptr<SoundSink> sink, Places places, QObject* parent)
    : QObject(parent),
      marksDatabase_(places.marksDatabase),
      settings_(std::make_unique<ReviewSettings>(places.settingsFile)),
      engine_(std::make_unique<PlaybackEngine>(std::move(sink))),
      marks_(std::move(places.marksDatabase)),
      temporaryFolder_(std::move(places.temporaryFolder)) {
    Wire();
}

ReviewSession::~ReviewSession() {
    {
        const std::lock_guard lock(guard_->mutex);
        guard_->session = nullptr;
    }
    // Whoever listens may be half gone already: what closing says now finds nobody.
    blockSignals(true);
    Close();
}

void ReviewSession::Wire() {
    qRegisterMetaType<SessionProblem>("recplay::SessionProblem");
    qRegisterMetaType<ContentCheck>("recplay::ContentCheck");
    connect(engine_.get(), &PlaybackEngine::StateChanged, this, &ReviewSession::OnEngineState);
    // Whatever changed the marks (a load, an edit, another recording), what plays follows them.
    connect(this, &ReviewSession::MarksChanged, this, &ReviewSession::ApplyProtection);
    connect(engine_.get(), &PlaybackEngine::SoundProblem, this, [this](const QString& reason) {
        qCWarning(logSession) << "sound:" << reason;
        emit Problem({SessionProblem::Kind::Sound, recording_, {}, reason});
    });
    connect(engine_.get(), &PlaybackEngine::SoundRestored, this, [this] {
        qCInfo(logSession) << "sound restored";
        emit SoundRestored();
    });
    // Polled rather than waited for: the caller's thread answers meanwhile, and the first samples of
    // any recording are there within milliseconds.
    conversionWatch_.setInterval(5);
    connect(&conversionWatch_, &QTimer::timeout, this, &ReviewSession::WatchConversion);
    positionClock_.setInterval(kPositionEveryMs);
    connect(&positionClock_, &QTimer::timeout, this, [this] {
        FollowSpeech();
        if (state() == State::Playing)
            emit PositionChanged(Position());
    });
    placeKeeper_.setInterval(kKeepPlaceEveryMs);
    connect(&placeKeeper_, &QTimer::timeout, this, [this] {
        if (state() == State::Playing)
            KeepPlace();
    });
    placeKeeper_.start();
    connect(&marks_, &ReviewMarks::LoadedChanged, this, &ReviewSession::OnMarksLoaded);
    connect(&marks_, &ReviewMarks::Failed, this, [this](const ReviewMarks::Problem& problem) {
        qCWarning(logSession) << "marks database:" << problem.reason.c_str();
        emit Problem(
            {SessionProblem::Kind::Marks, recording_, {}, QString::fromStdString(problem.reason), problem.kind});
    });
    connect(&marks_, &ReviewMarks::BusyChanged, this, &ReviewSession::MarksBusy);
    ApplySettings();
}

void ReviewSession::ApplySettings() {
    // What was remembered, brought within today's ranges; nothing is written back for it.
    const double speed = settings_->Speed();
    speed_ = std::round(std::clamp(std::isfinite(speed) ? speed : 1.0, kMinSpeed, kMaxSpeed) / kSpeedStep) * kSpeedStep;
    engine_->SetRate(speed_);
    volumeStep_ = std::clamp(settings_->VolumeStep(kUnityVolume), 0, kMaxVolumeStep);
    engine_->SetVolume(VolumeOfStep(volumeStep_));
    engine_->SetSkipSilence(settings_->SkipSilence());
    engine_->SetAutoVolume(settings_->AutoVolume());
    engine_->SetDenoise(settings_->Denoise());
    engine_->SetResumeRewind(settings_->RewindOnResume());
    ApplyProtection();
}

void ReviewSession::ApplyProtection() {
    std::vector<SampleSpan> spans;
    if (settings_->Protect()) {
        for (const Mark& mark : marks_.Marks()) {
            if (mark.kind == MarkKind::Redact && mark.endMs && *mark.endMs > mark.positionMs && mark.positionMs >= 0)
                spans.push_back({SampleAtMs(static_cast<std::uint64_t>(mark.positionMs)),
                                 SampleAtMs(static_cast<std::uint64_t>(*mark.endMs))});
        }
        // Overlapping spans play as one: the tone must cover each of them whole.
        std::sort(spans.begin(), spans.end(),
                  [](const SampleSpan& a, const SampleSpan& b) { return a.start < b.start; });
        std::vector<SampleSpan> merged;
        for (const SampleSpan& span : spans) {
            if (!merged.empty() && span.start <= merged.back().end)
                merged.back().end = std::max(merged.back().end, span.end);
            else
                merged.push_back(span);
        }
        spans = std::move(merged);
    }
    engine_->SetRedaction(std::move(spans));
}

// ---- The recording ----

void ReviewSession::OpenAs(const std::string& path, RecordingFormat format) {
    Look(path, true, format);
}

void ReviewSession::Open(const std::string& path, bool anyway) {
    Look(path, anyway, std::nullopt);
}

void ReviewSession::Look(const std::string& path, bool anyway, std::optional<RecordingFormat> decodeAs) {
    // The bytes are looked at on a thread of their own: a recording on a file system that stalls (a
    // network share whose server hangs) holds that thread, never the caller's, and a recording
    // opened meanwhile takes its place; its late answer finds nobody.
    const std::uint64_t ticket = ++openTicket_;
    if (phase_ == Phase::Idle || phase_ == Phase::Checking)
        phase_ = Phase::Checking;
    checking_ = path;
    emit Reading(QFile::decodeName(QByteArray::fromStdString(path)));
    std::thread([guard = guard_, ticket, path, anyway, decodeAs] {
        Checked checked{ticket, path, anyway, decodeAs, {}, false};
        FileError error;
        checked.read = CheckRecordingFile(path, &checked.check, &error);
        const std::lock_guard lock(guard->mutex);
        if (ReviewSession* session = guard->session)
            QMetaObject::invokeMethod(
                session, [session, checked] { session->OnChecked(checked); }, Qt::QueuedConnection);
    }).detach();
}

void ReviewSession::OnChecked(const Checked& checked) {
    if (checked.ticket != openTicket_)
        return;
    checking_.clear();
    if (phase_ == Phase::Checking)
        phase_ = Phase::Idle;
    const std::string& path = checked.path;
    const ContentCheck& check = checked.check;
    // A file that cannot be read is for the conversion to report, with its reason.
    if (checked.read) {
        if (check.noAudio) {
            qCInfo(logSession) << "no audio in" << path.c_str();
            emit Problem({SessionProblem::Kind::NoAudio, path, {}, {}});
            return;
        }
        // Bytes of another encoding, or no recording at all, decode to loud noise: the caller asks
        // before it reaches a headset.
        if (!check.plausible && !checked.anyway) {
            qCInfo(logSession) << "content unlike its encoding:" << path.c_str();
            emit Doubtful(QFile::decodeName(QByteArray::fromStdString(path)), check);
            return;
        }
    }
    // The engine reads the WAV temporary file while a recording is open, and a conversion still
    // running writes it: both let go of it before it is written anew.
    KeepPlace();
    engine_->Close();
    resumedAt_.reset();
    ClearLoop();
    spanStart_.reset();
    marks_.SetRecording(path);
    awaitingResume_ = false;
    movedSinceOpen_ = false;
    recording_ = path;
    speechShown_ = 0;
    phase_ = Phase::Starting;
    conversion_.Start(path, temporaryFolder_, checked.decodeAs);
    qCInfo(logSession) << "opening" << path.c_str();
    emit RecordingChanged(QFile::decodeName(QByteArray::fromStdString(path)));
    emit MarksChanged(0);
    conversionWatch_.setInterval(5);
    conversionWatch_.start();
    WatchConversion();
}

void ReviewSession::Close() {
    KeepPlace();
    conversionWatch_.stop();
    // The engine reads what the conversion writes: it lets go first, then the conversion stops.
    engine_->Close();
    resumedAt_.reset();
    conversion_.Cancel();
    phase_ = Phase::Idle;
    ClearLoop();
    if (!recording_.empty()) {
        recording_.clear();
        marks_.SetRecording({});
        emit RecordingChanged({});
        emit MarksChanged(0);
    }
}

void ReviewSession::WatchConversion() {
    const ConversionProgress& progress = conversion_.Progress();
    if (phase_ == Phase::Starting) {
        const bool done = progress.done.load(std::memory_order_acquire);
        const std::uint64_t ready = progress.samplesReady.load(std::memory_order_acquire);
        if (ready == 0 && !done)
            return;
        if (ready == 0) {
            // Nothing to play: the engine stays closed.
            phase_ = Phase::Idle;
            conversionWatch_.stop();
            const ConversionResult& result = conversion_.Wait();
            const std::string failed = std::exchange(recording_, std::string());
            marks_.SetRecording({});
            emit RecordingChanged({});
            emit MarksChanged(0);
            // Empty, or shorter than one frame of its encoding: there is nothing to hear, and a
            // player at 0:00 / 0:00 would not say so.
            if (result.ok) {
                emit Problem({SessionProblem::Kind::NoAudio, failed, {}, {}});
            } else {
                qCWarning(logSession) << "cannot convert" << failed.c_str() << ":" << result.error.reason.c_str();
                emit Problem({SessionProblem::Kind::CannotPlay, failed, result.error, {}});
            }
            return;
        }
        phase_ = Phase::Streaming;
        conversionWatch_.setInterval(50);
        StartPlaying();
    }
    if (phase_ == Phase::Streaming && progress.done.load(std::memory_order_acquire)) {
        phase_ = Phase::Idle;
        conversionWatch_.stop();
        FollowSpeech();
        const ConversionResult& result = conversion_.Wait();
        if (!result.ok) {
            // Play ends where the data ends; the length shrinks to it.
            qCWarning(logSession) << "conversion ended early" << recording_.c_str() << ":"
                                  << result.error.reason.c_str();
            const auto samples = static_cast<qint64>(progress.samplesReady.load(std::memory_order_acquire));
            emit LengthChanged(samples / kSamplesPerMs);
            emit Problem({SessionProblem::Kind::CannotPlayToEnd, recording_, result.error, {}});
        }
    }
}

void ReviewSession::StartPlaying() {
    // Read on the sound's thread while the conversion writes: what is flushed so far, and once the
    // conversion has ended, the file as it stands.
    const ConversionProgress* progress = &conversion_.Progress();
    QString reason;
    const bool opened = engine_->Open(
        QFile::decodeName(QByteArray::fromStdString(conversion_.WavPath())), &reason, [progress]() -> std::int64_t {
            if (progress->done.load(std::memory_order_acquire))
                return PlaybackEngine::kWriterDone;
            return static_cast<std::int64_t>(progress->samplesReady.load(std::memory_order_acquire));
        });
    if (!opened) {
        phase_ = Phase::Idle;
        conversionWatch_.stop();
        conversion_.Cancel();
        FileError error{conversion_.WavPath(), reason.isEmpty() ? "Unknown error code" : reason.toStdString()};
        emit Problem({SessionProblem::Kind::CannotPlay, recording_, std::move(error), {}});
        return;
    }
    // Skip silence and the automatic volume follow what the conversion finds as it goes.
    engine_->SetSpeechMap(conversion_.Analysis());
    emit LengthChanged(Length());
    StartWhereLeft();
    engine_->Play();
    positionClock_.start();
    emit PositionChanged(Position());
}

void ReviewSession::StartWhereLeft() {
    if (!settings_->Resume())
        return;
    // The marks are read on a thread of their own: the place is taken up when they come, provided
    // the reviewer has not gone elsewhere meanwhile.
    if (!marks_.Loaded()) {
        awaitingResume_ = true;
        return;
    }
    const std::optional<std::int64_t> left = marks_.LeftAt(Length());
    if (!left)
        return;
    engine_->Seek(*left - ReviewMarks::kResumeLeadMs);
    resumedAt_ = *left;
    emit Resumed(*left);
    emit PositionChanged(Position());
}

void ReviewSession::OnMarksLoaded() {
    if (awaitingResume_ && IsOpen() && !movedSinceOpen_) {
        awaitingResume_ = false;
        StartWhereLeft();
    }
    awaitingResume_ = false;
    emit MarksChanged(0);
}

void ReviewSession::KeepPlace() {
    if (!engine_->IsOpen())
        return;
    // Started a little before where it was left, and left again before that place came round: the
    // reviewer has not got further than before, and the place stays where it was.
    qint64 place = Position();
    if (resumedAt_ && place < *resumedAt_)
        place = *resumedAt_;
    marks_.KeepPlace(place, Length());
}

void ReviewSession::FollowSpeech() {
    // The conversion finds the talking as it goes; each stretch is told once it is known.
    const std::shared_ptr<const RecordingAnalysis> analysis = conversion_.Analysis();
    if (!analysis || recording_.empty())
        return;
    for (const SpeechSegment& segment : analysis->SegmentsFrom(speechShown_)) {
        emit SpeechFound(static_cast<qint64>(segment.beginSample / kSamplesPerMs),
                         static_cast<qint64>(segment.endSample / kSamplesPerMs));
        ++speechShown_;
    }
}

void ReviewSession::OnEngineState(State state) {
    const State before = std::exchange(lastState_, state);
    // A pause or a stop of a play may be where the reviewer leaves; the end forgets the place. (A
    // recording just opened stands stopped at its start, which says nothing of where it was left.)
    if (state == State::Paused || (state == State::Stopped && before == State::Playing))
        KeepPlace();
    if (state == State::Playing)
        positionClock_.start();
    const bool ended = state == State::Stopped && before == State::Playing && Position() >= Length();
    emit StateChanged(state);
    emit PositionChanged(Position());
    if (ended)
        MarkReviewed(recording_, ReviewedBy::PlayedToEnd);
    // A play that ran to its end (not a Stop, not a press on the bar) goes on with the next
    // recording, once whoever listens has heard of the end.
    if (ended && settings_->PlayNext())
        QTimer::singleShot(0, this, [this] { OpenNeighbour(1); });
}

// ---- Playing ----

void ReviewSession::Play() {
    engine_->Play();
}

void ReviewSession::Pause() {
    engine_->Pause();
}

void ReviewSession::PlayOrPause() {
    if (!IsOpen())
        return;
    if (state() == State::Playing)
        engine_->Pause();
    else
        engine_->Play();
}

void ReviewSession::Stop() {
    engine_->Stop();
}

void ReviewSession::Seek(qint64 milliseconds) {
    if (!IsOpen())
        return;
    // A place chosen is where the reviewer is now, before or after where the call was left.
    resumedAt_.reset();
    movedSinceOpen_ = true;
    engine_->Seek(Clamped(milliseconds, Length()));
    emit PositionChanged(Position());
}

void ReviewSession::Skip(qint64 milliseconds) {
    if (IsOpen())
        Seek(SaturatedSum(Position(), milliseconds));
}

// ---- Settings ----

void ReviewSession::SetSpeed(double speed) {
    // Whole steps only, within the range; a remembered value from elsewhere is brought onto them.
    const double wanted = std::isfinite(speed) ? speed : 1.0;
    const double stepped = std::round(std::clamp(wanted, kMinSpeed, kMaxSpeed) / kSpeedStep) * kSpeedStep;
    if (stepped == speed_)
        return;
    speed_ = stepped;
    engine_->SetRate(speed_);
    settings_->SetSpeed(speed_);
    emit SettingsChanged();
}

double ReviewSession::VolumeOfStep(int step) {
    return step <= 0 ? 0.0 : DbToLinearGain(std::min(step, kMaxVolumeStep) - kUnityVolume);
}

int ReviewSession::StepOfVolume(double gain) {
    // Whole decibels; silence is its own step, and nothing audible rounds down to it.
    if (!(gain > 0.0))
        return 0;
    const double decibels = std::clamp(LinearGainToDb(gain), -1000.0, 1000.0);
    return std::clamp(kUnityVolume + static_cast<int>(std::lround(decibels)), 1, kMaxVolumeStep);
}

void ReviewSession::SetVolumeStep(int step) {
    step = std::clamp(step, 0, kMaxVolumeStep);
    if (step == volumeStep_)
        return;
    volumeStep_ = step;
    engine_->SetVolume(VolumeOfStep(step));
    settings_->SetVolumeStep(step);
    emit SettingsChanged();
}

void ReviewSession::SetSkipSilence(bool on) {
    if (on == SkipSilence())
        return;
    engine_->SetSkipSilence(on);
    settings_->SetSkipSilence(on);
    emit SettingsChanged();
}

void ReviewSession::SetAutoVolume(bool on) {
    if (on == AutoVolume())
        return;
    engine_->SetAutoVolume(on);
    settings_->SetAutoVolume(on);
    emit SettingsChanged();
}

void ReviewSession::SetDenoise(bool on) {
    if (on == Denoise())
        return;
    engine_->SetDenoise(on);
    settings_->SetDenoise(on);
    emit SettingsChanged();
}

void ReviewSession::SetProtect(bool on) {
    if (on == Protect())
        return;
    settings_->SetProtect(on);
    ApplyProtection();
    emit SettingsChanged();
}

void ReviewSession::SetPlayNext(bool on) {
    if (on == PlayNext())
        return;
    settings_->SetPlayNext(on);
    emit SettingsChanged();
}

void ReviewSession::SetResumeWhereLeft(bool on) {
    if (on == ResumeWhereLeft())
        return;
    settings_->SetResume(on);
    emit SettingsChanged();
}

void ReviewSession::SetRewindOnResume(bool on) {
    if (on == RewindOnResume())
        return;
    engine_->SetResumeRewind(on);
    settings_->SetRewindOnResume(on);
    emit SettingsChanged();
}

// ---- Marks ----

const std::vector<Mark>& ReviewSession::Marks() const {
    return marks_.Marks();
}

std::optional<std::int64_t> ReviewSession::AddMark() {
    if (recording_.empty())
        return std::nullopt;
    const std::optional<std::int64_t> id = marks_.Add(IsOpen() ? Position() : 0);
    if (!id)
        return std::nullopt;
    // Kept in memory and shown; written once the database takes it. One that has failed is tried
    // again with this mark, and the reviewer told that it may not be kept.
    if (const std::optional<ReviewMarks::Problem>& failure = marks_.Failure())
        emit MarkMayBeLost(QString::fromStdString(failure->reason), failure->kind);
    emit MarksChanged(*id);
    return id;
}

void ReviewSession::SetNote(std::int64_t id, const std::string& note) {
    marks_.SetNote(id, note);
}

void ReviewSession::DeleteMark(std::int64_t id) {
    // The next mark (the last one, at the end) is selected, so that Delete after Delete goes on.
    const std::vector<Mark>& before = marks_.Marks();
    const auto gone = std::find_if(before.begin(), before.end(), [id](const Mark& mark) { return mark.id == id; });
    std::int64_t next = 0;
    if (gone != before.end() && gone + 1 != before.end())
        next = (gone + 1)->id;
    else if (gone != before.end() && gone != before.begin())
        next = (gone - 1)->id;
    deleted_ = marks_.Delete(id);
    emit MarksChanged(next);
    if (deleted_)
        emit MarkDeleted(*deleted_);
}

std::optional<std::int64_t> ReviewSession::UndoDelete() {
    if (!deleted_ || recording_.empty())
        return std::nullopt;
    const Mark mark = *std::exchange(deleted_, std::nullopt);
    const std::optional<std::int64_t> id = marks_.Add(mark.positionMs, mark.note, mark.endMs, mark.kind);
    if (id)
        emit MarksChanged(*id);
    return id;
}

std::optional<std::int64_t> ReviewSession::AddSpan(qint64 startMs, qint64 endMs, MarkKind kind) {
    if (recording_.empty())
        return std::nullopt;
    const qint64 length = Length() > 0 ? Length() : std::max(startMs, endMs);
    const qint64 from = std::clamp<qint64>(std::min(startMs, endMs), 0, length);
    const qint64 to = std::clamp<qint64>(std::max(startMs, endMs), 0, length);
    if (to <= from)
        return std::nullopt;
    const std::optional<std::int64_t> id = marks_.Add(from, {}, to, kind);
    if (!id)
        return std::nullopt;
    if (const std::optional<ReviewMarks::Problem>& failure = marks_.Failure())
        emit MarkMayBeLost(QString::fromStdString(failure->reason), failure->kind);
    emit MarksChanged(*id);
    return id;
}

std::optional<std::int64_t> ReviewSession::SpanFromLoop(MarkKind kind) {
    const std::optional<PlaybackEngine::LoopSpan> loop = Loop();
    if (!loop)
        return std::nullopt;
    return AddSpan(loop->aMs, loop->bMs, kind);
}

std::optional<std::int64_t> ReviewSession::SpanKey(MarkKind kind) {
    if (!IsOpen())
        return std::nullopt;
    if (!spanStart_) {
        spanStart_ = Position();
        return std::nullopt;
    }
    const qint64 start = *std::exchange(spanStart_, std::nullopt);
    return AddSpan(start, Position(), kind);
}

void ReviewSession::SetMarkKind(std::int64_t id, MarkKind kind) {
    for (const Mark& mark : marks_.Marks()) {
        if (mark.id == id && mark.kind != kind) {
            marks_.SetSpan(id, mark.positionMs, mark.endMs, kind);
            emit MarksChanged(id);
            return;
        }
    }
}

// ---- Reviewed ----

void ReviewSession::SetReviewed(const std::string& path, bool reviewed) {
    const std::string& recording = path.empty() ? recording_ : path;
    if (recording.empty())
        return;
    if (reviewed) {
        MarkReviewed(recording, ReviewedBy::Reviewer);
        return;
    }
    marks_.SetReviewed(recording, std::nullopt);
    emit ReviewedChanged(QFile::decodeName(QByteArray::fromStdString(recording)), 0, false);
}

void ReviewSession::MarkReviewed(const std::string& path, ReviewedBy by) {
    if (path.empty())
        return;
    const Reviewed reviewed{QDateTime::currentSecsSinceEpoch(), by};
    marks_.SetReviewed(path, reviewed);
    emit ReviewedChanged(QFile::decodeName(QByteArray::fromStdString(path)), reviewed.at, by == ReviewedBy::Reviewer);
}

// ---- The A-B loop ----

void ReviewSession::LoopKey(bool a) {
    if (!IsOpen())
        return;
    if (engine_->Loop() || (a && loopA_)) {
        ClearLoop();
        emit LoopChanged(LoopEvent::Cleared);
        return;
    }
    const qint64 here = Position();
    if (a) {
        loopA_ = here;
        emit LoopChanged(LoopEvent::StartSet);
        return;
    }
    if (!loopA_) {
        emit LoopChanged(LoopEvent::NeedsStart);
        return;
    }
    engine_->SetLoop(*loopA_, here);
    if (!engine_->Loop()) {
        emit LoopChanged(LoopEvent::TooShort);
        return;
    }
    loopA_.reset();
    emit LoopChanged(LoopEvent::Set);
}

void ReviewSession::ClearLoop() {
    loopA_.reset();
    engine_->ClearLoop();
}

// ---- Neighbours ----

bool ReviewSession::HasNeighbour(int rows) const {
    return neighbour_ && !neighbour_(checking_.empty() ? recording_ : checking_, rows).empty();
}

bool ReviewSession::OpenNeighbour(int rows) {
    if (!neighbour_)
        return false;
    // Counted from the one being opened, so that N pressed twice walks on two.
    const std::string next = neighbour_(checking_.empty() ? recording_ : checking_, rows);
    if (next.empty())
        return false;
    Open(next);
    return true;
}

}  // namespace recplay

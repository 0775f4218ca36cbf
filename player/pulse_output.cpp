#include "player/pulse_output.h"

#include <pulse/pulseaudio.h>

#include <QDebug>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "player/log_categories.h"

namespace recplay {
namespace {

// What the server holds ahead of what is heard. Larger wakes the player less often; smaller makes a
// new speed heard sooner (what is queued plays at the speed it was made at). A pause or a seek takes
// effect at once whatever its size: a cork or a flush acts on the server's queue.
constexpr int kLeadMs = 150;
// How much the server asks for at a time, at most this often.
constexpr int kRequestMs = 40;
// A stream starts (or starts again after running dry) once this much is queued: a file still being
// written plays on in steps no shorter, and the end of a recording is let out by the drain.
constexpr int kStartAfterMs = 20;
// How soon a client that had less than asked is asked again.
constexpr int kRefillMs = 10;
// How often a stream that was lost is tried again.
constexpr int kRetryMs = 500;
// How often, and how many times, the server's timing is asked for until a stream's first sound.
constexpr std::int64_t kWatchMs = 2;
constexpr int kWatchTurns = 100;

std::int64_t Now() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::uint32_t Bytes(int milliseconds, const SoundSink::Format& format) {
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(format.sampleRate) * format.channels *
                                      static_cast<std::int64_t>(sizeof(std::int16_t)) * milliseconds / 1000);
}

bool Settled(pa_context_state_t state) {
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
}

bool Settled(pa_stream_state_t state) {
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
}

// A one-off alarm on the main loop.
pa_time_event* Alarm(pa_mainloop_api* api, std::int64_t inMicros, pa_time_event_cb_t callback, void* userdata) {
    timeval when{};
    pa_gettimeofday(&when);
    pa_timeval_add(&when, static_cast<pa_usec_t>(std::max<std::int64_t>(inMicros, 0)));
    return api->time_new(api, &when, callback, userdata);
}

}  // namespace

PulseOutput::PulseOutput() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_)
        return;
    api_ = pa_threaded_mainloop_get_api(loop_);
    pa_threaded_mainloop_set_name(loop_, "sound output");
    if (pa_threaded_mainloop_start(loop_) < 0) {
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
        return;
    }
    Lock();
    Connect();
    Unlock();
}

PulseOutput::~PulseOutput() {
    if (!loop_)
        return;
    Lock();
    Stop();
    DropContext();
    Unlock();
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void PulseOutput::Lock() {
    if (loop_)
        pa_threaded_mainloop_lock(loop_);
}

void PulseOutput::Unlock() {
    if (loop_)
        pa_threaded_mainloop_unlock(loop_);
}

std::int64_t PulseOutput::ClockMicros() const {
    return Now();
}

void PulseOutput::ContextStateThunk(pa_context*, void* self) {
    static_cast<PulseOutput*>(self)->OnContextState();
}

void PulseOutput::StreamStateThunk(pa_stream*, void* self) {
    static_cast<PulseOutput*>(self)->OnStreamState();
}

void PulseOutput::WriteThunk(pa_stream*, std::size_t bytes, void* self) {
    static_cast<PulseOutput*>(self)->FillStream(bytes);
}

void PulseOutput::TimingThunk(pa_stream*, void* self) {
    auto* output = static_cast<PulseOutput*>(self);
    if (output->client_ && !output->lost_)
        output->client_->Timing();
}

// A fresh context, looking for the server the way every libpulse client does. It does not start a
// server of its own: a player that finds none says so.
void PulseOutput::Connect() {
    DropContext();
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "recplay");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "recplay");
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, "music");
    context_ = pa_context_new_with_proplist(api_, "recplay", properties);
    pa_proplist_free(properties);
    if (!context_) {
        contextFailed_ = true;
        return;
    }
    pa_context_set_state_callback(context_, &ContextStateThunk, this);
    contextFailed_ = pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0;
    if (contextFailed_) {
        contextError_ = pa_context_errno(context_);
        qCWarning(logSound) << "cannot connect to the sound server:" << pa_strerror(contextError_);
    } else {
        qCDebug(logSound) << "connecting to the sound server";
    }
}

void PulseOutput::DropContext() {
    DropStream();
    if (!context_)
        return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

bool PulseOutput::OpenStream() {
    DropStream();
    const pa_sample_spec spec{PA_SAMPLE_S16NE, static_cast<std::uint32_t>(format_.sampleRate),
                              static_cast<std::uint8_t>(format_.channels)};
    stream_ = pa_stream_new(context_, "recplay", &spec, nullptr);
    if (!stream_)
        return false;
    pa_stream_set_state_callback(stream_, &StreamStateThunk, this);
    pa_stream_set_write_callback(stream_, &WriteThunk, this);
    pa_stream_set_latency_update_callback(stream_, &TimingThunk, this);
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<std::uint32_t>(-1);
    attributes.tlength = Bytes(kLeadMs, format_);
    attributes.prebuf = Bytes(kStartAfterMs, format_);
    attributes.minreq = Bytes(kRequestMs, format_);
    attributes.fragsize = static_cast<std::uint32_t>(-1);
    // Timing is interpolated between the server's updates, so that what was heard is known at any
    // moment without asking the server.
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (corked_)
        flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_START_CORKED);
    written_ = 0;
    ended_ = false;
    streamReady_ = false;
    if (pa_stream_connect_playback(stream_, nullptr, &attributes, flags, nullptr, nullptr) < 0) {
        DropStream();
        return false;
    }
    return true;
}

void PulseOutput::EndWrites() {
    if (watch_) {
        api_->time_free(watch_);
        watch_ = nullptr;
    }
    if (refill_) {
        api_->time_free(refill_);
        refill_ = nullptr;
    }
    if (drain_) {
        pa_operation_cancel(drain_);
        pa_operation_unref(drain_);
        drain_ = nullptr;
    }
    ended_ = false;
}

void PulseOutput::DropStream() {
    EndWrites();
    streamReady_ = false;
    if (!stream_)
        return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_latency_update_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))
        pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
}

template <class Done>
bool PulseOutput::WaitUntil(std::int64_t deadlineMicros, Done done) {
    while (!done()) {
        const std::int64_t left = deadlineMicros - Now();
        if (left <= 0)
            return false;
        // pa_threaded_mainloop_wait has no time limit of its own: an alarm wakes it.
        pa_time_event* alarm = Alarm(
            api_, left,
            [](pa_mainloop_api*, pa_time_event*, const timeval*, void* loop) {
                pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
            },
            loop_);
        pa_threaded_mainloop_wait(loop_);
        api_->time_free(alarm);
    }
    return true;
}

std::optional<SinkProblem> PulseOutput::Start(Format format, Client* client) {
    if (!loop_)
        return SinkProblem{SinkProblem::Kind::Refused, PA_ERR_INTERNAL};
    Stop();
    format_ = format;
    corked_ = false;
    // A server that is there answers within moments, and one that is not is refused at once: both are
    // known before this returns. One that takes longer (hung, or far away) is waited for in the
    // background: the stream starts when it answers, and when it has not by kStartWaitMs the client
    // hears it is lost, as of a server that went away, and play goes on when it comes.
    const std::int64_t began = Now();
    const std::int64_t quick = began + std::int64_t{kQuickStartMs} * 1000;
    if (!context_ || contextFailed_ || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)))
        Connect();
    WaitUntil(quick, [this] { return contextFailed_ || !context_ || Settled(pa_context_get_state(context_)); });
    if (contextFailed_ || !context_ || !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
        // The next start begins with a fresh connection.
        DropContext();
        contextFailed_ = true;
        qCWarning(logSound) << "no sound server:" << pa_strerror(contextError_);
        return SinkProblem{SinkProblem::Kind::NoServer, contextError_};
    }
    client_ = client;
    wanted_ = true;
    if (pa_context_get_state(context_) == PA_CONTEXT_READY) {
        if (!OpenStream()) {
            client_ = nullptr;
            wanted_ = false;
            return SinkProblem{SinkProblem::Kind::Refused, pa_context_errno(context_)};
        }
        WaitUntil(quick, [this] { return !stream_ || Settled(pa_stream_get_state(stream_)); });
        if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY)
            return std::nullopt;
        if (!stream_ || !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
            const int error = pa_context_errno(context_);
            qCWarning(logSound) << "the stream did not start:" << pa_strerror(error);
            DropStream();
            client_ = nullptr;
            wanted_ = false;
            return SinkProblem{SinkProblem::Kind::Refused, error};
        }
    }
    qCInfo(logSound) << "the sound server is slow to answer; waiting in the background";
    pending_ = true;
    startDue_ = Alarm(
        api_, std::max<std::int64_t>(std::int64_t{kStartWaitMs} * 1000 - (Now() - began), 0),
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
            auto* output = static_cast<PulseOutput*>(self);
            output->api_->time_free(output->startDue_);
            output->startDue_ = nullptr;
            if (!output->pending_)
                return;
            output->pending_ = false;
            qCWarning(logSound) << "the sound server does not answer";
            output->Lose({SinkProblem::Kind::NoAnswer, 0});
        },
        this);
    return std::nullopt;
}

void PulseOutput::Stop() {
    wanted_ = false;
    lost_ = false;
    pending_ = false;
    if (startDue_) {
        api_->time_free(startDue_);
        startDue_ = nullptr;
    }
    client_ = nullptr;
    if (retry_) {
        api_->time_free(retry_);
        retry_ = nullptr;
    }
    DropStream();
}

void PulseOutput::SetCorked(bool corked) {
    corked_ = corked;
    if (stream_ && streamReady_) {
        if (pa_operation* op = pa_stream_cork(stream_, corked ? 1 : 0, nullptr, nullptr))
            pa_operation_unref(op);
        if (!corked)
            WatchFirstSound();
    }
}

void PulseOutput::Flush() {
    if (!stream_ || !streamReady_)
        return;
    EndWrites();
    if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr))
        pa_operation_unref(op);
    written_ = 0;
    // The server asks for the room it made once the flush is done; a file still being written may
    // answer short, and is asked again.
    FillStream(pa_stream_writable_size(stream_));
    WatchFirstSound();
}

// The server's timing comes by itself at growing intervals (10 ms, 20 ms, 40 ms...): right after a
// start, a resume or a seek it is asked for often, so that the position moves as soon as the first
// sound is heard rather than at the next update.
void PulseOutput::WatchFirstSound() {
    watchTurns_ = 0;
    if (watch_ || !stream_)
        return;
    watch_ = Alarm(
        api_, kWatchMs * 1000,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
            auto* output = static_cast<PulseOutput*>(self);
            output->api_->time_free(output->watch_);
            output->watch_ = nullptr;
            if (!output->stream_ || !output->streamReady_ || output->corked_)
                return;
            const std::optional<std::int64_t> heard = output->HeardSamples();
            if (heard && *heard > 0 && output->client_) {
                output->client_->Timing();
                return;
            }
            if (++output->watchTurns_ > kWatchTurns)
                return;
            if (pa_operation* op = pa_stream_update_timing_info(output->stream_, nullptr, nullptr))
                pa_operation_unref(op);
            const int turns = output->watchTurns_;
            output->WatchFirstSound();
            output->watchTurns_ = turns;
        },
        this);
}

std::optional<std::int64_t> PulseOutput::HeardSamples() {
    if (!stream_ || !streamReady_)
        return std::nullopt;
    pa_usec_t latency = 0;
    int negative = 0;
    // The latency is the distance from the stream's time (pa_stream_get_time, interpolated) to what
    // was written: what was written and is not heard yet.
    if (pa_stream_get_latency(stream_, &latency, &negative) < 0)
        return std::nullopt;
    const std::int64_t queued =
        negative ? 0 : static_cast<std::int64_t>(latency) * format_.sampleRate * format_.channels / 1'000'000;
    return std::max<std::int64_t>(written_ - queued, 0);
}

void PulseOutput::FillStream(std::size_t bytes) {
    if (!stream_ || !client_ || ended_ || lost_)
        return;
    while (bytes >= sizeof(std::int16_t)) {
        void* data = nullptr;
        std::size_t size = bytes;
        if (pa_stream_begin_write(stream_, &data, &size) < 0 || !data)
            return;
        size = std::min(size, bytes) / sizeof(std::int16_t) * sizeof(std::int16_t);
        const Client::Pulled pulled =
            client_->Fill(std::span(static_cast<std::int16_t*>(data), size / sizeof(std::int16_t)));
        const std::size_t given = pulled.count * sizeof(std::int16_t);
        if (given == 0)
            pa_stream_cancel_write(stream_);
        else
            pa_stream_write(stream_, data, given, nullptr, 0, PA_SEEK_RELATIVE);
        written_ += static_cast<std::int64_t>(pulled.count);
        bytes -= given;
        if (pulled.ended) {
            // The rest plays out whatever the start threshold, and the drain says when it has.
            ended_ = true;
            // A drain asked for is cancelled by a flush or a new stream, so its answer is never stale.
            drain_ = pa_stream_drain(
                stream_, [](pa_stream*, int, void* self) { static_cast<PulseOutput*>(self)->OnDrained(); }, this);
            return;
        }
        if (given < size) {
            ScheduleRefill();
            return;
        }
    }
}

void PulseOutput::OnDrained() {
    if (drain_) {
        pa_operation_unref(drain_);
        drain_ = nullptr;
    }
    if (client_ && ended_)
        client_->Drained();
}

void PulseOutput::ScheduleRefill() {
    if (refill_)
        return;
    refill_ = Alarm(
        api_, std::int64_t{kRefillMs} * 1000,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
            auto* output = static_cast<PulseOutput*>(self);
            output->api_->time_free(output->refill_);
            output->refill_ = nullptr;
            if (output->stream_ && output->streamReady_)
                output->FillStream(pa_stream_writable_size(output->stream_));
        },
        this);
}

void PulseOutput::ScheduleRetry() {
    if (retry_ || !wanted_)
        return;
    retry_ = Alarm(
        api_, std::int64_t{kRetryMs} * 1000,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* self) {
            auto* output = static_cast<PulseOutput*>(self);
            output->api_->time_free(output->retry_);
            output->retry_ = nullptr;
            output->Retry();
        },
        this);
}

// Brings a lost stream back: a fresh context when the old one failed (or hangs in its connecting),
// then a fresh stream on it. Nothing here waits: the answers come as state changes.
void PulseOutput::Retry() {
    if (!wanted_ || !lost_)
        return;
    const pa_context_state_t state = context_ ? pa_context_get_state(context_) : PA_CONTEXT_FAILED;
    if (contextFailed_ || !PA_CONTEXT_IS_GOOD(state) || (state != PA_CONTEXT_READY && ++connectingTurns_ > 4)) {
        connectingTurns_ = 0;
        Connect();
    } else if (state == PA_CONTEXT_READY && !stream_) {
        if (!OpenStream())
            DropStream();
    }
    ScheduleRetry();
}

void PulseOutput::OnContextState() {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) {
        contextFailed_ = false;
        connectingTurns_ = 0;
        if (wanted_ && (lost_ || pending_) && !stream_ && !OpenStream())
            DropStream();
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
        contextFailed_ = true;
        contextError_ = pa_context_errno(context_);
        qCWarning(logSound) << "the connection to the sound server failed:" << pa_strerror(contextError_);
        const bool playing = stream_ && streamReady_;
        DropStream();
        if (playing)
            Lose({SinkProblem::Kind::ServerGone, contextError_});
    }
    pa_threaded_mainloop_signal(loop_, 0);
}

void PulseOutput::OnStreamState() {
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    if (state == PA_STREAM_READY) {
        streamReady_ = true;
        WatchFirstSound();
        // A start that waited for the server has begun: nothing was lost.
        pending_ = false;
        if (lost_) {
            lost_ = false;
            if (retry_) {
                api_->time_free(retry_);
                retry_ = nullptr;
            }
            qCInfo(logSound) << "the sound server is back";
            if (client_)
                client_->Back();
        }
    } else if (!PA_STREAM_IS_GOOD(state)) {
        const bool playing = streamReady_;
        const bool serverThere = context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
        if (playing || lost_) {
            DropStream();
            if (playing)
                Lose({serverThere ? SinkProblem::Kind::StreamFailed : SinkProblem::Kind::ServerGone,
                      context_ ? pa_context_errno(context_) : 0});
        }
        // A stream that fails while Start waits for it is left for Start to see.
    }
    pa_threaded_mainloop_signal(loop_, 0);
}

void PulseOutput::Lose(SinkProblem problem) {
    if (!wanted_)
        return;
    if (!lost_) {
        lost_ = true;
        qCWarning(logSound) << "the stream was lost; trying again";
        if (client_)
            client_->Lost(problem);
    }
    ScheduleRetry();
}

}  // namespace recplay

// A run of records decoded at once. Everything up to the short-term synthesis runs frame by frame as
// in GsmDecodeFrame. The lattice is a serial chain per sample, one word wide (gsm_kernels.h): seven
// of the eight words of each of its 32 SSE operations a sample do nothing, and those operations,
// not the chain's latency, are what it waits for. Over a run, the lattice is split into eight
// stretches of frames that run side by side, one per word.
//
// Each stretch but the first starts from a silent filter a few frames before its own frames begin,
// on the frames of the stretch before it. A stable lattice forgets where it started: after a few
// frames of speech the rounding lets the two trajectories meet, word for word, and from there on they
// are the same. Where the stretch's filter has not met the true one by the time its own frames begin,
// the true filter is run on frame by frame from the true state until the two meet (or the stretch
// ends), and the samples up to there are decoded again. The result is the serial decoder's, sample
// for sample, whatever the input; the tests hold the two to each other.
#include <algorithm>
#include <memory>

#include "decode/gsm/gsm_decoder.h"
#include "decode/gsm/gsm_kernels.h"
#include "decode/gsm/gsm_stages.h"

namespace recplay {

namespace {

// What the lattice and the de-emphasis carry from frame to frame.
struct LatticeState {
    std::array<std::int16_t, 9> v;
    std::int16_t msr;

    friend bool operator==(const LatticeState&, const LatticeState&) = default;
};

// A frame's input to the short-term synthesis.
struct Excitation {
    std::array<std::int16_t, kGsmFrameSamples> wt;
    std::array<TGsmReflectionSet, kGsmSegments> rp;
    bool sound;  // false for a record without the signature: silence, the state untouched
};

void SynthesiseFrame(const Excitation& e, LatticeState& s, std::span<std::int16_t, kGsmFrameSamples> out) {
    if (!e.sound) {
        for (auto& sample : out)
            sample = 0;
        return;
    }
    s.msr = gsm_detail::Lattice(e.wt, e.rp, s.v, gsm_detail::PostprocessSamples{out, s.msr}).msr;
}

std::span<std::int16_t, kGsmFrameSamples> FrameOut(std::int16_t* samples, std::size_t frame) {
    return std::span<std::int16_t, kGsmFrameSamples>(samples + frame * kGsmFrameSamples, kGsmFrameSamples);
}

#if defined(RECPLAY_GSM_SSSE3)

constexpr std::size_t kLanes = 8;
// Frames a stretch runs before its own, and the most of its own. Started at every frame of 12,725
// frames of synthetic speech at three levels, a silent filter met the true one within 8 frames in
// 81% of cases and within 16 in 96%; with these lengths 0.2% of speech frames (1% of random ones)
// are decoded a second time. Longer stretches gained nothing measurable, and a run's 400 frames of
// samples stay under 128 KiB, which the C library would map afresh (and fault in) on every call.
constexpr std::size_t kWarmUpFrames = 16;
constexpr std::size_t kMaxStretchFrames = 48;
constexpr std::size_t kMinStretchFrames = 8;
constexpr std::size_t kMaxRunFrames = kWarmUpFrames + kLanes * kMaxStretchFrames;
constexpr std::size_t kStateWords = 10;  // v[0..8] and msr
static_assert(kMaxRunFrames == kGsmRunRecords);

static_assert(kGsmFrameSamples % kLanes == 0);

struct Workspace {
    std::array<Excitation, kMaxRunFrames> frames;
    // The state of every stretch after each of its frames: trail[f][word][lane], f = 0 the start.
    std::array<std::array<std::array<std::int16_t, kLanes>, kStateWords>, kWarmUpFrames + kMaxStretchFrames + 1> trail;
};

LatticeState LaneState(const std::array<std::array<std::int16_t, kLanes>, kStateWords>& words, std::size_t lane) {
    LatticeState s;
    for (std::size_t i = 0; i < s.v.size(); ++i)
        s.v[i] = words[i][lane];
    s.msr = words[9][lane];
    return s;
}

// Rows of eight words become columns: rows[i] word j <- rows[j] word i.
[[gnu::target("ssse3")]] inline void Transpose(__m128i (&rows)[kLanes]) {
    const __m128i t0 = _mm_unpacklo_epi16(rows[0], rows[1]), t1 = _mm_unpackhi_epi16(rows[0], rows[1]);
    const __m128i t2 = _mm_unpacklo_epi16(rows[2], rows[3]), t3 = _mm_unpackhi_epi16(rows[2], rows[3]);
    const __m128i t4 = _mm_unpacklo_epi16(rows[4], rows[5]), t5 = _mm_unpackhi_epi16(rows[4], rows[5]);
    const __m128i t6 = _mm_unpacklo_epi16(rows[6], rows[7]), t7 = _mm_unpackhi_epi16(rows[6], rows[7]);
    const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
    const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
    const __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
    const __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
    rows[0] = _mm_unpacklo_epi64(u0, u4);
    rows[1] = _mm_unpackhi_epi64(u0, u4);
    rows[2] = _mm_unpacklo_epi64(u1, u5);
    rows[3] = _mm_unpackhi_epi64(u1, u5);
    rows[4] = _mm_unpacklo_epi64(u2, u6);
    rows[5] = _mm_unpackhi_epi64(u2, u6);
    rows[6] = _mm_unpacklo_epi64(u3, u7);
    rows[7] = _mm_unpackhi_epi64(u3, u7);
}

// Stretch j runs frames j * stretch + f for f = 0 .. steps - 1, from the state in trail[0] word j,
// and leaves its state after each frame in trail[f + 1]. Its samples go to their place in samples
// from frame warmUp on (stretch 0: from the first frame, its start being the true one).
//
// The lattice is the one of gsm_kernels.h, word j of every register belonging to stretch j; the
// coefficients differ from word to word. pmulhrsw is mult_r for every coefficient but -32768,
// which the caller keeps away.
[[gnu::target("ssse3")]] void RunStretches(const Workspace& work, std::size_t stretch, std::size_t steps,
                                           std::span<std::array<std::array<std::int16_t, kLanes>, kStateWords>> trail,
                                           std::int16_t* samples) {
    const auto load = [](const std::int16_t* words) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(words));
    };
    const auto store = [](std::int16_t* words, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(words), v); };

    __m128i m[9];
    for (std::size_t i = 0; i < 9; ++i)
        m[i] = load(trail[0][i].data());
    __m128i msr = load(trail[0][9].data());
    const __m128i deemphasis = _mm_set1_epi16(28180);  // 0.86 in Q15, as PostprocessSample
    const __m128i truncate = _mm_set1_epi16(~std::int16_t{7});

    for (std::size_t f = 0; f < steps; ++f) {
        const Excitation* frame[kLanes];
        bool allSound = true;
        alignas(16) std::int16_t soundWords[kLanes];
        for (std::size_t j = 0; j < kLanes; ++j) {
            frame[j] = &work.frames[j * stretch + f];
            allSound &= frame[j]->sound;
            soundWords[j] = frame[j]->sound ? std::int16_t{-1} : std::int16_t{0};
        }
        const __m128i sound = load(soundWords);
        __m128i before[10];
        for (std::size_t i = 0; i < 9; ++i)
            before[i] = m[i];
        before[9] = msr;

        __m128i wt[kGsmFrameSamples];
        for (std::size_t b = 0; b < kGsmFrameSamples; b += kLanes) {
            __m128i rows[kLanes];
            for (std::size_t j = 0; j < kLanes; ++j)
                rows[j] = load(frame[j]->wt.data() + b);
            Transpose(rows);
            for (std::size_t c = 0; c < kLanes; ++c)
                wt[b + c] = rows[c];
        }

        __m128i out[kGsmFrameSamples];
        for (std::size_t segment = 0; segment < kGsmSegments; ++segment) {
            __m128i r[kLanes];
            for (std::size_t j = 0; j < kLanes; ++j)
                r[j] = load(frame[j]->rp[segment].data());
            Transpose(r);
            for (std::size_t k = gsm_detail::kSegmentStart[segment]; k < gsm_detail::kSegmentEnd[segment]; ++k) {
                __m128i sri = wt[k];
                // Stage i reads m[i] before stage i - 1 overwrites it: the order must stay descending.
                sri = _mm_subs_epi16(sri, _mm_mulhrs_epi16(r[7], m[7]));
                m[8] = _mm_adds_epi16(m[7], _mm_mulhrs_epi16(r[7], sri));
                sri = _mm_subs_epi16(sri, _mm_mulhrs_epi16(r[6], m[6]));
                m[7] = _mm_adds_epi16(m[6], _mm_mulhrs_epi16(r[6], sri));
                sri = _mm_subs_epi16(sri, _mm_mulhrs_epi16(r[5], m[5]));
                m[6] = _mm_adds_epi16(m[5], _mm_mulhrs_epi16(r[5], sri));
                sri = _mm_subs_epi16(sri, _mm_mulhrs_epi16(r[4], m[4]));
                m[5] = _mm_adds_epi16(m[4], _mm_mulhrs_epi16(r[4], sri));
                sri = _mm_subs_epi16(sri, _mm_mulhrs_epi16(r[3], m[3]));
                m[4] = _mm_adds_epi16(m[3], _mm_mulhrs_epi16(r[3], sri));
                sri = _mm_subs_epi16(sri, _mm_mulhrs_epi16(r[2], m[2]));
                m[3] = _mm_adds_epi16(m[2], _mm_mulhrs_epi16(r[2], sri));
                sri = _mm_subs_epi16(sri, _mm_mulhrs_epi16(r[1], m[1]));
                m[2] = _mm_adds_epi16(m[1], _mm_mulhrs_epi16(r[1], sri));
                sri = _mm_subs_epi16(sri, _mm_mulhrs_epi16(r[0], m[0]));
                m[1] = _mm_adds_epi16(m[0], _mm_mulhrs_epi16(r[0], sri));
                m[0] = sri;
                // PostprocessSample on every word: de-emphasis, upscaling, truncation.
                msr = _mm_adds_epi16(sri, _mm_mulhrs_epi16(msr, deemphasis));
                out[k] = _mm_and_si128(_mm_adds_epi16(msr, msr), truncate);
            }
        }

        if (!allSound) {
            // A silent record leaves its stretch's state as it was and yields zeros.
            for (std::size_t i = 0; i < 9; ++i)
                m[i] = _mm_or_si128(_mm_and_si128(sound, m[i]), _mm_andnot_si128(sound, before[i]));
            msr = _mm_or_si128(_mm_and_si128(sound, msr), _mm_andnot_si128(sound, before[9]));
            for (auto& o : out)
                o = _mm_and_si128(o, sound);
        }
        for (std::size_t i = 0; i < 9; ++i)
            store(trail[f + 1][i].data(), m[i]);
        store(trail[f + 1][9].data(), msr);

        // Stretch 0 writes every frame; the others not their warm-up, which is the frames of the
        // stretch before them.
        const std::size_t lanesWriting = f < kWarmUpFrames ? 1 : kLanes;
        for (std::size_t b = 0; b < kGsmFrameSamples; b += kLanes) {
            __m128i rows[kLanes];
            for (std::size_t c = 0; c < kLanes; ++c)
                rows[c] = out[b + c];
            Transpose(rows);
            for (std::size_t j = 0; j < lanesWriting; ++j)
                store(samples + ((j * stretch + f) * kGsmFrameSamples) + b, rows[j]);
        }
    }
}

// Decodes count = kWarmUpFrames + kLanes * stretch frames whose excitation is in work.frames, from
// and into state.
void SynthesiseRun(Workspace& work, std::size_t stretch, LatticeState& state, std::int16_t* samples) {
    const std::size_t steps = kWarmUpFrames + stretch;
    const auto trail = std::span(work.trail).first(steps + 1);
    for (std::size_t j = 0; j < kLanes; ++j) {
        const LatticeState start = j == 0 ? state : LatticeState{};
        for (std::size_t i = 0; i < start.v.size(); ++i)
            trail[0][i][j] = start.v[i];
        trail[0][9][j] = start.msr;
    }
    RunStretches(work, stretch, steps, trail, samples);

    // Stretch 0 began from the true state, so its frames stand; each later stretch stands from the
    // frame where its state meets the true one.
    LatticeState truth = LaneState(trail[steps], 0);
    for (std::size_t j = 1; j < kLanes; ++j) {
        bool met = LaneState(trail[kWarmUpFrames], j) == truth;
        for (std::size_t f = kWarmUpFrames; !met && f < steps; ++f) {
            const std::size_t frame = j * stretch + f;
            SynthesiseFrame(work.frames[frame], truth, FrameOut(samples, frame));
            met = LaneState(trail[f + 1], j) == truth;
        }
        if (met)
            truth = LaneState(trail[steps], j);
    }
    state = truth;
}

bool AnyMinimumWord(const Workspace& work, std::size_t count) {
    bool found = false;
    for (std::size_t n = 0; n < count; ++n)
        found |= gsm_detail::HoldsMinimumWord(work.frames[n].rp);
    return found;
}

#endif

}  // namespace

std::size_t GsmDecodeFrames(std::span<const std::uint8_t> records, std::span<std::int16_t> samples,
                            TGsmDecoderState& state) {
    const std::size_t count = std::min(records.size() / kGsmRecordBytes, samples.size() / kGsmFrameSamples);
    std::size_t silent = 0;
    for (std::size_t n = 0; n < count; ++n)
        silent += GsmHasSignature(records[n * kGsmRecordBytes]) ? 0 : 1;
    std::size_t done = 0;
    const auto record = [&](std::size_t n) {
        return std::span<const std::uint8_t, kGsmRecordBytes>(records.data() + n * kGsmRecordBytes, kGsmRecordBytes);
    };
#if defined(RECPLAY_GSM_SSSE3)
    if (gsm_detail::HasSsse3() && count >= kWarmUpFrames + kLanes * kMinStretchFrames) {
        // Kept for the thread's next run: fresh memory each time would cost its page faults again.
        thread_local const std::unique_ptr<Workspace> kept = std::make_unique_for_overwrite<Workspace>();
        Workspace* const work = kept.get();
        while (count - done >= kWarmUpFrames + kLanes * kMinStretchFrames) {
            const std::size_t stretch = std::min(kMaxStretchFrames, (count - done - kWarmUpFrames) / kLanes);
            const std::size_t run = kWarmUpFrames + kLanes * stretch;
            for (std::size_t n = 0; n < run; ++n) {
                Excitation& e = work->frames[n];
                e.sound = gsm_detail::ExciteFrame(record(done + n).first<kGsmFrameBytes>(), state, e.wt, e.rp);
                if (!e.sound)
                    e = Excitation{};
            }
            LatticeState lattice{state.v, state.msr};
            std::int16_t* out = samples.data() + done * kGsmFrameSamples;
            if (AnyMinimumWord(*work, run)) {
                for (std::size_t n = 0; n < run; ++n)
                    SynthesiseFrame(work->frames[n], lattice, FrameOut(out, n));
            } else {
                SynthesiseRun(*work, stretch, lattice, out);
            }
            state.v = lattice.v;
            state.msr = lattice.msr;
            done += run;
        }
    }
#endif
    for (; done < count; ++done)
        GsmDecodeFrame(record(done), FrameOut(samples.data(), done), state);
    return silent;
}

}  // namespace recplay

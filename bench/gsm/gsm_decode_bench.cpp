// Decoding speed of one GSM 06.10 frame, on speech and on random frames (which keep the filters in
// saturation), of runs of frames as the converters decode them, and of the lattice filter alone; beside it the reference library on the same frames
// when it is available, for the ratio.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "decode/gsm/gsm_decoder.h"
#include "decode/gsm/gsm_stages.h"

#ifdef RECPLAY_HAVE_LIBGSM
#include <gsm.h>
#endif

namespace recplay {
namespace {

using Record = std::array<std::uint8_t, kGsmRecordBytes>;

// Reads the bundled GSM sample whole and cuts it into records of kGsmRecordBytes; bytes past the
// last whole record are dropped by the integer division.
std::vector<Record> SpeechRecords() {
    std::ifstream in(std::string(RECPLAY_SAMPLES_DIR) + "/0001.DAT", std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<Record> records(bytes.size() / kGsmRecordBytes);
    for (std::size_t n = 0; n < records.size(); ++n) {
        for (std::size_t b = 0; b < kGsmRecordBytes; ++b) {
            records[n][b] = static_cast<std::uint8_t>(bytes[n * kGsmRecordBytes + b]);
        }
    }
    return records;
}

// A fixed seed gives the same 1,000 records on every run, so the random case can be compared
// between runs.
std::vector<Record> RandomRecords() {
    std::mt19937 rng(1);
    std::vector<Record> records(1000);
    for (auto& record : records) {
        for (auto& b : record)
            b = static_cast<std::uint8_t>(rng());
        // The first byte's high four bits are set to 0xD and its low four stay random; every other
        // byte is left random.
        record[0] = static_cast<std::uint8_t>(0xD0 | (record[0] & 0x0F));
    }
    return records;
}

// One decoder state is carried across all iterations, so each frame is decoded on the filter
// history left by the one before, as in a stream.
void DecodeStream(benchmark::State& st, const std::vector<Record>& records) {
    TGsmDecoderState state;
    GsmInitState(state);
    std::array<std::int16_t, kGsmFrameSamples> samples;
    std::size_t n = 0;
    for (auto _ : st) {
        GsmDecodeFrame(records[n], samples, state);
        benchmark::DoNotOptimize(samples.data());
        // The index wraps to the first record after the last, so any iteration count stays inside
        // the records.
        if (++n == records.size())
            n = 0;
    }
    // Each iteration decodes one frame, so items processed equals iterations.
    st.SetItemsProcessed(st.iterations());
    st.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}

void BM_GsmDecodeFrameSpeech(benchmark::State& st) {
    DecodeStream(st, SpeechRecords());
}
void BM_GsmDecodeFrameRandom(benchmark::State& st) {
    DecodeStream(st, RandomRecords());
}
BENCHMARK(BM_GsmDecodeFrameSpeech);
BENCHMARK(BM_GsmDecodeFrameRandom);

// The same frames decoded in runs as the converters read them: two runs' worth at a time.
void DecodeRuns(benchmark::State& st, const std::vector<Record>& frames) {
    // The frames are repeated until there are two runs' worth, then trimmed to that count: with 3
    // frames and a target of 8, three inserts make 9 and the resize cuts them to 8.
    std::vector<Record> records;
    while (records.size() < 2 * kGsmRunRecords)
        records.insert(records.end(), frames.begin(), frames.end());
    records.resize(2 * kGsmRunRecords);
    TGsmDecoderState state;
    GsmInitState(state);
    std::vector<std::int16_t> samples(records.size() * kGsmFrameSamples);
    for (auto _ : st) {
        // The records go to GsmDecodeFrames as one byte span of records.size() * kGsmRecordBytes
        // bytes from the first record, and the state carries over between iterations.
        GsmDecodeFrames({records[0].data(), records.size() * kGsmRecordBytes}, samples, state);
        benchmark::DoNotOptimize(samples.data());
    }
    st.SetItemsProcessed(st.iterations() * static_cast<std::int64_t>(records.size()));
    // The inverted rate reports the time for each frame instead of frames per second.
    st.counters["ns_per_frame"] = benchmark::Counter(static_cast<double>(st.iterations() * records.size()),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_GsmDecodeRunSpeech(benchmark::State& st) {
    DecodeRuns(st, SpeechRecords());
}
void BM_GsmDecodeRunRandom(benchmark::State& st) {
    DecodeRuns(st, RandomRecords());
}
BENCHMARK(BM_GsmDecodeRunSpeech);
BENCHMARK(BM_GsmDecodeRunRandom);

// The lattice filter alone: residual samples in -4,000..4,000 and one reflection set for each
// segment in -20,000..20,000, all from a fixed seed.
void BM_GsmShortTermSynthesis(benchmark::State& st) {
    std::mt19937 rng(2);
    std::array<std::int16_t, kGsmFrameSamples> wt;
    for (auto& w : wt)
        w = static_cast<std::int16_t>(static_cast<int>(rng() % 8001) - 4000);
    std::array<TGsmReflectionSet, kGsmSegments> rp;
    for (auto& set : rp) {
        for (auto& r : set)
            r = static_cast<std::int16_t>(static_cast<int>(rng() % 40001) - 20000);
    }
    // The filter's nine-value state starts at zero once and then carries over from one iteration
    // to the next.
    std::array<std::int16_t, 9> v{};
    std::array<std::int16_t, kGsmFrameSamples> sr;
    for (auto _ : st) {
        GsmShortTermSynthesis(wt, sr, rp, v);
        benchmark::DoNotOptimize(sr.data());
    }
}
BENCHMARK(BM_GsmShortTermSynthesis);

#ifdef RECPLAY_HAVE_LIBGSM
// The reference decoder keeps its own state in one handle for the whole run, just as DecodeStream
// keeps its state.
void LibGsmStream(benchmark::State& st, const std::vector<Record>& records) {
    gsm handle = gsm_create();
    std::array<gsm_signal, kGsmFrameSamples> samples;
    std::size_t n = 0;
    for (auto _ : st) {
        std::array<gsm_byte, kGsmFrameBytes> frame;
        // Only the first kGsmFrameBytes bytes of each record are copied into the buffer that
        // gsm_decode reads.
        std::copy_n(records[n].begin(), kGsmFrameBytes, frame.begin());
        gsm_decode(handle, frame.data(), samples.data());
        benchmark::DoNotOptimize(samples.data());
        if (++n == records.size())
            n = 0;
    }
    gsm_destroy(handle);
    st.SetItemsProcessed(st.iterations());
}
void BM_LibGsmDecodeSpeech(benchmark::State& st) {
    LibGsmStream(st, SpeechRecords());
}
void BM_LibGsmDecodeRandom(benchmark::State& st) {
    LibGsmStream(st, RandomRecords());
}
BENCHMARK(BM_LibGsmDecodeSpeech);
BENCHMARK(BM_LibGsmDecodeRandom);
#endif

}  // namespace
}  // namespace recplay

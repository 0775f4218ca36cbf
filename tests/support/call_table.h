// A table of calls of known make, the same for the window's tests and recconv's: talk only, no one
// speaking, talk with 20 s of dead air, the same talk 30 dB down and 8 dB up. Written as V-
// recordings (our own IMA encoder), from the bundled calls' reference PCM.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/recording_encoders.h"

namespace recplay::test {

inline std::vector<std::int16_t> ReferencePcm(const std::string& name) {
    std::ifstream in(std::string(RECPLAY_SAMPLES_DIR) + "/" + name, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                               (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    return samples;
}

inline std::vector<std::int16_t> ScaledBy(std::vector<std::int16_t> samples, double db) {
    const double gain = std::pow(10, db / 20);
    for (auto& s : samples)
        s = static_cast<std::int16_t>(std::clamp(std::lround(s * gain), -32768L, 32767L));
    return samples;
}

struct TableCall {
    std::string name;
    std::vector<std::int16_t> samples;
};

inline std::vector<TableCall> CallTable() {
    const std::vector<std::int16_t> a = ReferencePcm("0001.DAT.pcm");
    const std::vector<std::int16_t> b = ReferencePcm("P-0003.DAT.pcm");
    std::vector<std::int16_t> talk = a;
    talk.insert(talk.end(), b.begin(), b.end());
    std::vector<std::int16_t> deadAir = a;
    deadAir.insert(deadAir.end(), 20 * 8000, 0);
    deadAir.insert(deadAir.end(), b.begin(), b.end());
    return {
        {"V-talk.DAT", talk},
        {"V-silence.DAT", std::vector<std::int16_t>(15 * 8000, 0)},
        {"V-deadair.DAT", deadAir},
        {"V-quiet.DAT", ScaledBy(talk, -30)},
        {"V-loud.DAT", ScaledBy(talk, 8)},
    };
}

// Writes the table's calls into `folder` (ending in '/'); false when one cannot be written.
inline bool WriteCallTable(const std::string& folder) {
    for (const TableCall& call : CallTable()) {
        const std::vector<std::uint8_t> bytes = EncodeIma(call.samples);
        std::ofstream out(folder + call.name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out.good())
            return false;
    }
    return true;
}

// What conditions pick of the table, in the order of the longest silence, longest first (the talk and
// the loud call alike in it, by name the other way round, as a descending sort turns them).
struct TablePick {
    std::string where;
    std::vector<std::string> picked;
};

inline const std::vector<TablePick>& TablePicks() {
    static const std::vector<TablePick> picks = {
        {"", {"V-deadair.DAT", "V-silence.DAT", "V-quiet.DAT", "V-talk.DAT", "V-loud.DAT"}},
        {"nospeech", {"V-silence.DAT"}},
        {"silence>10", {"V-deadair.DAT", "V-silence.DAT"}},
        {"speech silence>10", {"V-deadair.DAT"}},
        {"lufs<-40", {"V-silence.DAT", "V-quiet.DAT"}},
        {"lufs>-20", {"V-loud.DAT"}},
        {"talk>50 silence<10", {"V-quiet.DAT", "V-talk.DAT", "V-loud.DAT"}},
        {"loud", {"V-loud.DAT"}},
        {"!loud speech", {"V-deadair.DAT", "V-quiet.DAT", "V-talk.DAT"}},
    };
    return picks;
}

}  // namespace recplay::test

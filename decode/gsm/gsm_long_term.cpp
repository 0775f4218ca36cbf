// GSM 06.10 section 5.3.2: long-term synthesis filtering, and the update of the reconstructed
// short-term residual history drp that the next subframe predicts from.
#include <algorithm>

#include "decode/gsm/gsm_operations.h"
#include "decode/gsm/gsm_stages.h"
#include "decode/gsm/gsm_tables.h"

namespace recplay {

void GsmLongTermSynthesis(std::span<const std::int16_t, kGsmSubframeSamples> erp, std::span<std::int16_t, 120> drp,
                          std::int16_t Nc, std::int16_t bc, std::int16_t& nrp,
                          std::span<std::int16_t, kGsmSubframeSamples> out) {
    // A coded lag outside 40..120 repeats the latest one. The clamp only keeps the history's bounds
    // against a state whose nrp was set by hand; from the start value 40 nrp never leaves 40..120.
    const std::int16_t Nr = (Nc < 40 || Nc > 120) ? std::clamp<std::int16_t>(nrp, 40, 120) : Nc;
    nrp = Nr;
    const std::int16_t brp = QLB[static_cast<std::size_t>(bc) & 3u];

    // drp[k - Nr] in the standard's numbering, where drp[-1] is the newest word: k - Nr is at most
    // -1, so every prediction term comes from the history.
    const std::size_t lagStart = drp.size() - static_cast<std::size_t>(Nr);
    for (std::size_t k = 0; k < kGsmSubframeSamples; ++k)
        out[k] = GsmAdd(erp[k], GsmMultR(brp, drp[lagStart + k]));

    std::copy(drp.begin() + kGsmSubframeSamples, drp.end(), drp.begin());
    std::copy(out.begin(), out.end(), drp.end() - kGsmSubframeSamples);
}

}  // namespace recplay

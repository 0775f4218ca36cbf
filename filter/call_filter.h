// Which calls a reviewer wants to see: words looked for in a call's name and notes, and conditions
// on what the analysis measured and on the review. The window's filter line and `recconv --where`
// read the same text with this one parser, so that both pick the same calls.
//
// The text is a list of terms separated by spaces; a call is picked when every term holds:
//   word, "two words"   the name or a note holds it (letters A-Z in any case)
//   nospeech, speech    nobody speaks / somebody does
//   talk<N, talk>N      speech is less / more than N % of the call (talk>=N, talk<=N too)
//   silence>N           the longest silence is over N seconds ("10s" and "10" alike)
//   lufs<N, lufs>N      quieter / louder than N LUFS (a call with nothing loud enough to measure is
//                       quieter than any N)
//   duration>N          longer than N seconds
//   reviewed, unreviewed, marked, unmarked
//   !term, -term        the term does not hold
// A condition on figures not measured yet holds neither way: the call is left out until they come.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace recplay {

// What the analysis measured of a call, in seconds.
struct CallFigures {
    double seconds = 0;
    double speechSeconds = 0;
    double longestSilenceSeconds = 0;
    std::optional<double> integratedLufs;  // none: nothing loud enough to gate in

    // From counts of samples at `sampleRate` per second, as the analysis and the store keep them.
    static CallFigures FromSamples(std::int64_t samples, std::int64_t speechSamples, std::int64_t longestSilenceSamples,
                                   std::optional<double> integratedLufs, int sampleRate) {
        const double rate = sampleRate;
        return {static_cast<double>(samples) / rate, static_cast<double>(speechSamples) / rate,
                static_cast<double>(longestSilenceSamples) / rate, integratedLufs};
    }
};

// What a filter looks at.
struct CallFacts {
    std::string_view name;   // the file's name
    std::string_view notes;  // every note of the call, one after another
    std::optional<CallFigures> figures;
    std::optional<double> seconds;  // how long it plays when no figures are known (from its size)
    bool reviewed = false;
    std::int64_t markCount = 0;
};

class CallFilter {
public:
    // Nothing given: every call is picked.
    CallFilter() = default;

    // The filter for `text`; none with `error` saying what is wrong (a comparison without a number,
    // an unknown measure, an unclosed quote).
    static std::optional<CallFilter> Parse(std::string_view text, std::string* error = nullptr);

    bool Matches(const CallFacts& facts) const;
    bool Empty() const { return terms_.empty(); }
    // Whether it looks at the analysis' figures (a call without them is not picked), or at notes.
    bool NeedsFigures() const;
    bool NeedsNotes() const;

    enum class Measure : std::uint8_t { Text, Speech, Talk, Silence, Loudness, Duration, Reviewed, Marked };
    enum class Compare : std::uint8_t { Holds, Less, LessOrEqual, More, MoreOrEqual };
    struct Term {
        Measure measure = Measure::Text;
        Compare compare = Compare::Holds;
        double value = 0;
        std::string text;  // Measure::Text, folded to lower case
        bool negated = false;
    };
    const std::vector<Term>& Terms() const { return terms_; }

private:
    std::vector<Term> terms_;
};

}  // namespace recplay

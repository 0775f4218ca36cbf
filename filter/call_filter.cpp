/*
 * Turns a filter line into a list of terms and tests calls against them. Split() breaks the text
 * into words, honouring quotes and a leading ! or -. Parse() then makes each word a keyword, a
 * comparison on a named measure, or text to look for. Matches() requires every term to hold.
 * Evaluate() answers with no value when a figure is not known yet, and such a call is never
 * picked. NeedsFigures() and NeedsNotes() tell a caller what to load before calling Matches().
 */
#include "filter/call_filter.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace recplay {
namespace {

// Folds only ASCII capitals, so UTF-8 bytes of other scripts pass through unchanged.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Folded(std::string_view text) {
    std::string folded(text);
    std::transform(folded.begin(), folded.end(), folded.begin(), Lower);
    return folded;
}

// Whether `haystack` holds `needle` (already folded), letters A-Z in any case. Bytes beyond ASCII
// (a Chinese name, UTF-8) are compared as they are.
bool Holds(std::string_view haystack, std::string_view needle) {
    // A quoted empty word ("") therefore matches every call.
    if (needle.empty())
        return true;
    // Only the haystack side is folded, one character at a time, so the needle must already be
    // lower case; Parse() stores terms folded.
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                       [](char a, char b) { return Lower(a) == b; }) != haystack.end();
}

struct Keyword {
    std::string_view word;
    CallFilter::Measure measure;
    bool negated;
};

// A keyword's negated flag is combined with a ! or - in front of it, so "nospeech" is the Speech
// measure inverted.
constexpr Keyword kKeywords[] = {
    {"nospeech", CallFilter::Measure::Speech, true},    {"speech", CallFilter::Measure::Speech, false},
    {"reviewed", CallFilter::Measure::Reviewed, false}, {"unreviewed", CallFilter::Measure::Reviewed, true},
    {"marked", CallFilter::Measure::Marked, false},     {"unmarked", CallFilter::Measure::Marked, true},
};

struct Named {
    std::string_view name;
    CallFilter::Measure measure;
};

// "lufs" and "loudness" both name the same measure.
constexpr Named kMeasures[] = {
    {"talk", CallFilter::Measure::Talk},         {"silence", CallFilter::Measure::Silence},
    {"lufs", CallFilter::Measure::Loudness},     {"loudness", CallFilter::Measure::Loudness},
    {"duration", CallFilter::Measure::Duration},
};

// The unit a number of this measure may carry.
std::string_view UnitOf(CallFilter::Measure measure) {
    // Keyword measures carry no number and so take no unit.
    switch (measure) {
        case CallFilter::Measure::Talk: return "%";
        case CallFilter::Measure::Silence:
        case CallFilter::Measure::Duration: return "s";
        case CallFilter::Measure::Loudness: return "lufs";
        default: return {};
    }
}

// Holds is no comparison, so it gives no value, and Matches() then rejects the call.
std::optional<bool> Compared(double measured, CallFilter::Compare compare, double value) {
    switch (compare) {
        case CallFilter::Compare::Less: return measured < value;
        case CallFilter::Compare::LessOrEqual: return measured <= value;
        case CallFilter::Compare::More: return measured > value;
        case CallFilter::Compare::MoreOrEqual: return measured >= value;
        case CallFilter::Compare::Holds: break;
    }
    return std::nullopt;
}

// Whether the term holds for the call; none when it cannot be told yet (no figures).
std::optional<bool> Evaluate(const CallFilter::Term& term, const CallFacts& facts) {
    using Measure = CallFilter::Measure;
    switch (term.measure) {
        // The term holds if either the name or the notes contain it.
        case Measure::Text: return Holds(facts.name, term.text) || Holds(facts.notes, term.text);
        case Measure::Reviewed: return facts.reviewed;
        case Measure::Marked: return facts.markCount > 0;
        // Measured figures win; the size-based estimate serves only until the analysis has run.
        case Measure::Duration:
            if (facts.figures)
                return Compared(facts.figures->seconds, term.compare, term.value);
            if (facts.seconds)
                return Compared(*facts.seconds, term.compare, term.value);
            return std::nullopt;
        default: break;
    }
    // Without figures the call is left out whatever the negation, so "!speech" does not pick an
    // unanalysed call either.
    if (!facts.figures)
        return std::nullopt;
    const CallFigures& figures = *facts.figures;
    switch (term.measure) {
        case Measure::Speech: return figures.speechSeconds > 0;
        case Measure::Talk:
            // Example: 120 s with 30 s of speech gives 25.0, so talk>20 holds. A call of zero
            // length counts as 0 %.
            return Compared(figures.seconds > 0 ? 100.0 * figures.speechSeconds / figures.seconds : 0.0, term.compare,
                            term.value);
        case Measure::Silence: return Compared(figures.longestSilenceSeconds, term.compare, term.value);
        case Measure::Loudness:
            // Nothing loud enough to measure is quieter than any level asked about.
            return Compared(figures.integratedLufs.value_or(-HUGE_VAL), term.compare, term.value);
        default: return std::nullopt;
    }
}

// The words of `text`: separated by spaces, a double-quoted stretch kept whole (its quotes dropped;
// a term that began with a quote is always text). False on an unclosed quote.
struct Word {
    std::string text;
    bool quoted = false;
    bool negated = false;
};

// A quote opens a stretch only at the start of a word; ab"c stays one plain word with the quote
// kept.
bool Split(std::string_view text, std::vector<Word>* words) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ' || text[i] == '\t') {
            ++i;
            continue;
        }
        Word word;
        // A lone "!" or "-", or one followed by a space, is taken as an ordinary word and not as a
        // negation.
        if ((text[i] == '!' || text[i] == '-') && i + 1 < text.size() && text[i + 1] != ' ' && text[i + 1] != '\t') {
            word.negated = true;
            ++i;
        }
        if (text[i] == '"') {
            const std::size_t close = text.find('"', i + 1);
            if (close == std::string_view::npos)
                return false;
            word.text = std::string(text.substr(i + 1, close - i - 1));
            word.quoted = true;
            i = close + 1;
        } else {
            // find_first_of gives npos on the last word, and min turns that into the text's end.
            const std::size_t end = std::min(text.find_first_of(" \t", i), text.size());
            word.text = std::string(text.substr(i, end - i));
            i = end;
        }
        words->push_back(std::move(word));
    }
    return true;
}

}  // namespace

std::optional<CallFilter> CallFilter::Parse(std::string_view text, std::string* error) {
    const auto fail = [&](std::string why) -> std::optional<CallFilter> {
        if (error != nullptr)
            *error = std::move(why);
        return std::nullopt;
    };
    std::vector<Word> words;
    if (!Split(text, &words))
        return fail("a quote is not closed");
    CallFilter filter;
    for (Word& word : words) {
        Term term;
        term.negated = word.negated;
        const std::string folded = Folded(word.text);
        // Quoted words are always text, even "speech" or "talk>5".
        if (word.quoted) {
            term.text = folded;
            filter.terms_.push_back(std::move(term));
            continue;
        }
        const auto keyword = std::find_if(std::begin(kKeywords), std::end(kKeywords),
                                          [&](const Keyword& k) { return k.word == folded; });
        if (keyword != std::end(kKeywords)) {
            term.measure = keyword->measure;
            // Acts as an exclusive or: "!nospeech" ends up as Speech not negated, meaning somebody
            // speaks.
            term.negated = term.negated != keyword->negated;
            filter.terms_.push_back(std::move(term));
            continue;
        }
        // Example: "talk>=20%" has its sign at 4, so the name is "talk" and the comparison is
        // MoreOrEqual. The unit is stripped from "20%", which leaves a value of 20.
        const std::size_t sign = folded.find_first_of("<>");
        if (sign == std::string::npos) {
            // "talk=20" and other bare = signs are refused instead of being searched for as text.
            if (folded.find('=') != std::string::npos)
                return fail("\"" + word.text + "\": compare with < or >");
            term.text = folded;
            filter.terms_.push_back(std::move(term));
            continue;
        }
        const std::string_view name = std::string_view(folded).substr(0, sign);
        const auto measure =
            std::find_if(std::begin(kMeasures), std::end(kMeasures), [&](const Named& n) { return n.name == name; });
        if (measure == std::end(kMeasures))
            return fail("\"" + word.text + "\": nothing is measured by that name (talk, silence, lufs, duration)");
        term.measure = measure->measure;
        std::size_t at = sign + 1;
        const bool orEqual = at < folded.size() && folded[at] == '=';
        if (orEqual)
            ++at;
        term.compare = folded[sign] == '<' ? (orEqual ? Compare::LessOrEqual : Compare::Less)
                                           : (orEqual ? Compare::MoreOrEqual : Compare::More);
        std::string_view number = std::string_view(folded).substr(at);
        const std::string_view unit = UnitOf(term.measure);
        // The length test keeps a bare unit such as "talk>%" from becoming an empty number; that
        // word then fails below. Units match in any case because the word is already folded.
        if (!unit.empty() && number.size() > unit.size() && number.ends_with(unit))
            number.remove_suffix(unit.size());
        // A leading plus is allowed: from_chars takes only a minus.
        if (number.starts_with('+'))
            number.remove_prefix(1);
        double value = 0;
        const auto [end, problem] = std::from_chars(number.data(), number.data() + number.size(), value);
        // Rejects an empty number, trailing characters ("10x") and inf or nan, which from_chars
        // parses but isfinite refuses.
        if (number.empty() || problem != std::errc() || end != number.data() + number.size() || !std::isfinite(value))
            return fail("\"" + word.text + "\": a number is wanted after " + std::string(1, folded[sign]) +
                        (orEqual ? "=" : ""));
        term.value = value;
        filter.terms_.push_back(std::move(term));
    }
    return filter;
}

// An empty filter matches every call. A term holds when its value differs from its negation flag.
bool CallFilter::Matches(const CallFacts& facts) const {
    for (const Term& term : terms_) {
        const std::optional<bool> holds = Evaluate(term, facts);
        if (!holds || *holds == term.negated)
            return false;
    }
    return true;
}

// Duration is left out because it can fall back on the size-based length; Reviewed and Marked come
// from the review.
bool CallFilter::NeedsFigures() const {
    return std::any_of(terms_.begin(), terms_.end(), [](const Term& term) {
        return term.measure == Measure::Speech || term.measure == Measure::Talk || term.measure == Measure::Silence ||
               term.measure == Measure::Loudness;
    });
}

// Only text terms read the notes; the name is always at hand.
bool CallFilter::NeedsNotes() const {
    return std::any_of(terms_.begin(), terms_.end(), [](const Term& term) { return term.measure == Measure::Text; });
}

}  // namespace recplay

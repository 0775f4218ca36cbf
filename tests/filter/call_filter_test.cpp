// The filter line's conditions against a handful of calls whose figures are known: each text picks
// exactly the calls a reviewer means by it, and a text that cannot be meant is refused with a reason.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "filter/call_filter.h"

namespace recplay {
namespace {

struct Call {
    std::string name;
    std::string notes;
    std::optional<CallFigures> figures;
    bool reviewed = false;
    int marks = 0;
};

// seconds, speech seconds, longest silence, LUFS
const std::vector<Call> kCalls = {
    {"P-talk.DAT", "customer asks for a refund", CallFigures{60, 50, 3, -20.0}, true, 2},
    {"V-silent.DAT", "", CallFigures{60, 0, 60, std::nullopt}, false, 0},
    {"dead-air.DAT", "", CallFigures{60, 30, 20, -24.0}, false, 1},
    {"quiet.DAT", "", CallFigures{60, 40, 5, -38.5}, false, 0},
    {"LOUD.DAT", "Refund refused", CallFigures{60, 45, 2, -9.0}, true, 0},
    {"unmeasured.DAT", "", std::nullopt, false, 0},
};

std::set<std::string> Picked(const std::string& text) {
    std::string error;
    const std::optional<CallFilter> filter = CallFilter::Parse(text, &error);
    EXPECT_TRUE(filter.has_value()) << text << ": " << error;
    std::set<std::string> picked;
    if (!filter)
        return picked;
    for (const Call& call : kCalls) {
        CallFacts facts;
        facts.name = call.name;
        facts.notes = call.notes;
        facts.figures = call.figures;
        facts.seconds = 60;
        facts.reviewed = call.reviewed;
        facts.markCount = call.marks;
        if (filter->Matches(facts))
            picked.insert(call.name);
    }
    return picked;
}

TEST(CallFilterTest, PicksTheCallsMeant) {
    const std::set<std::string> all = {"P-talk.DAT", "V-silent.DAT", "dead-air.DAT",
                                       "quiet.DAT",  "LOUD.DAT",     "unmeasured.DAT"};
    const struct {
        std::string text;
        std::set<std::string> picked;
    } cases[] = {
        {"", all},
        {"   ", all},
        {"nospeech", {"V-silent.DAT"}},
        {"speech", {"P-talk.DAT", "dead-air.DAT", "quiet.DAT", "LOUD.DAT"}},
        {"silence>10", {"V-silent.DAT", "dead-air.DAT"}},
        {"silence>10s speech", {"dead-air.DAT"}},
        {"silence>=20", {"V-silent.DAT", "dead-air.DAT"}},
        {"silence<5", {"P-talk.DAT", "LOUD.DAT"}},
        // Nothing loud enough to measure is quieter than any level.
        {"lufs<-30", {"V-silent.DAT", "quiet.DAT"}},
        {"LUFS>-10lufs", {"LOUD.DAT"}},
        {"talk>75", {"P-talk.DAT"}},
        {"talk<=50%", {"V-silent.DAT", "dead-air.DAT"}},
        {"duration>59", all},
        {"duration>60", {}},
        {"unreviewed", {"V-silent.DAT", "dead-air.DAT", "quiet.DAT", "unmeasured.DAT"}},
        {"reviewed", {"P-talk.DAT", "LOUD.DAT"}},
        {"marked", {"P-talk.DAT", "dead-air.DAT"}},
        {"unmarked unreviewed", {"V-silent.DAT", "quiet.DAT", "unmeasured.DAT"}},
        {"!marked reviewed", {"LOUD.DAT"}},
        // Words: the name or a note, letters in any case.
        {"refund", {"P-talk.DAT", "LOUD.DAT"}},
        {"loud", {"LOUD.DAT"}},
        {"\"refund refused\"", {"LOUD.DAT"}},
        {"-refund p-", {}},
        {"-refund .dat", {"V-silent.DAT", "dead-air.DAT", "quiet.DAT", "unmeasured.DAT"}},
        // A quoted keyword is a word, looked for in names and notes.
        {"\"reviewed\"", {}},
        // A figure not measured yet holds neither way.
        {"!nospeech", {"P-talk.DAT", "dead-air.DAT", "quiet.DAT", "LOUD.DAT"}},
        {"!silence>10", {"P-talk.DAT", "quiet.DAT", "LOUD.DAT"}},
        {"unmeasured", {"unmeasured.DAT"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Picked(c.text), c.picked) << "filter: " << c.text;
}

TEST(CallFilterTest, RefusesWhatCannotBeMeantAndSaysWhy) {
    const struct {
        std::string text;
        std::string says;
    } cases[] = {
        {"silence>", "a number"},  {"silence>ten", "a number"},         {"silence>10x", "a number"},
        {"lufs<-inf", "a number"}, {"volume>3", "nothing is measured"}, {"silence=10", "compare with < or >"},
        {"\"refund", "quote"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(CallFilter::Parse(c.text, &error).has_value()) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.text << ": " << error;
    }
}

TEST(CallFilterTest, SaysWhatItLooksAt) {
    EXPECT_TRUE(CallFilter::Parse("silence>10")->NeedsFigures());
    EXPECT_FALSE(CallFilter::Parse("unreviewed marked duration>5")->NeedsFigures());
    EXPECT_TRUE(CallFilter::Parse("refund unreviewed")->NeedsNotes());
    EXPECT_FALSE(CallFilter::Parse("nospeech")->NeedsNotes());
}

}  // namespace
}  // namespace recplay

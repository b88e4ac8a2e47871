// Which ringing call the plug-in announces.
#include <gtest/gtest.h>

#include <string>

#include "CallTracker.h"

namespace tolvane::announce {
namespace {

// One table of steps is played in order against a single CallTracker, and after each step the
// reported change, the number to announce and whether a call still rings are checked. Because the
// steps share the tracker, each expectation rests on the rows before it, so a row cannot be moved
// or dropped alone. A second test looks calls up by number; both build their calls here, with just
// an id and a number set.
RingingCall Call(const char *id, const char *number)
{
    RingingCall call;
    call.id = id;
    call.number = number;
    return call;
}

TEST(CallTracker, NewestRingingCallIsAnnouncedUntilNoneIsLeft)
{
    using Kind = RingChange::Kind;
    CallTracker tracker;
    struct Step {
        char what;  // 'i' incoming, 'e' ended, 'c' clear
        const char *id;
        const char *number;
        Kind kind;
        const char *announced;  // number of the call announced after the step
    };
    // With a, b and c ringing, ending b leaves 203 announced, hence kNone. Ending c then goes back
    // past the ended b to a, hence kSwitch with 201.
    const Step steps[] = {
        {'e', "nobody", "", Kind::kNone, ""},    {'i', "a", "201", Kind::kStart, "201"},
        {'i', "a", "201", Kind::kNone, "201"},  // the same call again
        {'i', "b", "202", Kind::kSwitch, "202"}, {'i', "c", "203", Kind::kSwitch, "203"},
        {'e', "b", "", Kind::kNone, "203"},  // an older one answered
        {'e', "c", "", Kind::kSwitch, "201"},    {'e', "unknown", "", Kind::kNone, "201"},
        {'e', "a", "", Kind::kStop, ""},         {'e', "a", "", Kind::kNone, ""},
        {'i', "d", "204", Kind::kStart, "204"},  {'i', "e", "205", Kind::kSwitch, "205"},
        {'c', "", "", Kind::kStop, ""},          {'c', "", "", Kind::kNone, ""},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(std::string(1, step.what) + " " + step.id);
        RingChange change;
        if (step.what == 'i') {
            change = tracker.Incoming(Call(step.id, step.number));
        } else if (step.what == 'e') {
            change = tracker.Ended(step.id);
        } else {
            change = tracker.Clear();
        }
        EXPECT_EQ(change.kind, step.kind);
        // The change's call is checked for these two kinds alone; in a kNone row the announced
        // number only tells, by being empty or not, what Ringing() must return.
        if (step.kind == Kind::kStart || step.kind == Kind::kSwitch) {
            EXPECT_EQ(change.call.number, step.announced);
        }
        EXPECT_EQ(tracker.Ringing(), std::string(step.announced) != "");
    }
}

TEST(CallTracker, LookupFindsTheNewestCallWithTheNumber)
{
    CallTracker tracker;
    RingingCall first = Call("a", "201");
    first.description = "First";
    RingingCall second = Call("b", "201");
    second.description = "Second";
    tracker.Incoming(first);
    tracker.Incoming(second);
    tracker.Incoming(Call("c", "300"));
    ASSERT_NE(tracker.FindByNumber("201"), nullptr);
    EXPECT_EQ(tracker.FindByNumber("201")->description, "Second");
    // With b gone the older a, which has the same number, must be found again.
    tracker.Ended("b");
    EXPECT_EQ(tracker.FindByNumber("201")->description, "First");
    EXPECT_EQ(tracker.FindByNumber("999"), nullptr);
}

}  // namespace
}  // namespace tolvane::announce

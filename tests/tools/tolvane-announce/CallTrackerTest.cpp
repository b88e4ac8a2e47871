// Which ringing call the plug-in announces.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "CallTracker.h"

namespace tolvane::announce {
namespace {

RingingCall Call(const char *id, const char *number, const char *source = "baresip")
{
    RingingCall call;
    call.source = source;
    call.id = id;
    call.number = number;
    return call;
}

TEST(CallTracker, NewestRingingCallIsAnnouncedUntilNoneIsLeft)
{
    using Kind = RingChange::Kind;
    CallTracker tracker;
    struct Step {
        char what;  // 'i' incoming, 'e' ended, 'l' the source lost
        const char *id;
        const char *number;
        Kind kind;
        const char *announced;  // number of the call announced after the step
    };
    const Step steps[] = {
        {'e', "nobody", "", Kind::kNone, ""},    {'i', "a", "201", Kind::kStart, "201"},
        {'i', "a", "201", Kind::kNone, "201"},  // the same call again
        {'i', "b", "202", Kind::kSwitch, "202"}, {'i', "c", "203", Kind::kSwitch, "203"},
        {'e', "b", "", Kind::kNone, "203"},  // an older one answered
        {'e', "c", "", Kind::kSwitch, "201"},    {'e', "unknown", "", Kind::kNone, "201"},
        {'e', "a", "", Kind::kStop, ""},         {'e', "a", "", Kind::kNone, ""},
        {'i', "d", "204", Kind::kStart, "204"},  {'i', "e", "205", Kind::kSwitch, "205"},
        {'l', "", "", Kind::kStop, ""},          {'l', "", "", Kind::kNone, ""},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(std::string(1, step.what) + " " + step.id);
        RingChange change;
        if (step.what == 'i') {
            change = tracker.Incoming(Call(step.id, step.number));
        } else if (step.what == 'e') {
            change = tracker.Ended("baresip", step.id);
        } else {
            change = tracker.Lost("baresip");
        }
        EXPECT_EQ(change.kind, step.kind);
        if (step.kind == Kind::kStart || step.kind == Kind::kSwitch) {
            EXPECT_EQ(change.call.number, step.announced);
        }
        const RingingCall *newest = tracker.Newest();
        EXPECT_EQ(newest != nullptr ? newest->number : "", step.announced);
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
    tracker.Ended("baresip", "b");
    EXPECT_EQ(tracker.FindByNumber("201")->description, "First");
    EXPECT_EQ(tracker.FindByNumber("999"), nullptr);
}

TEST(CallTracker, SourcesKeepTheirCallsApart)
{
    using Kind = RingChange::Kind;
    CallTracker tracker;
    EXPECT_EQ(tracker.Incoming(Call("1", "201", "baresip")).kind, Kind::kStart);
    // The same id from another source is another call, and the newest.
    EXPECT_EQ(tracker.Incoming(Call("1", "301", "twinkle")).kind, Kind::kSwitch);
    EXPECT_EQ(tracker.Ended("baresip", "1").kind, Kind::kNone);
    EXPECT_EQ(tracker.Incoming(Call("2", "202", "baresip")).kind, Kind::kSwitch);
    // baresip's connection is gone: twinkle's call rings on.
    const RingChange lost = tracker.Lost("baresip");
    EXPECT_EQ(lost.kind, Kind::kSwitch);
    EXPECT_EQ(lost.call.number, "301");
    EXPECT_EQ(tracker.Size(), 1u);
}

TEST(CallTracker, PastTheLimitTheOldestCallIsForgotten)
{
    using Kind = RingChange::Kind;
    CallTracker tracker(3);
    RingingCall forgotten;
    for (const char *id : {"a", "b", "c"}) {
        tracker.Incoming(Call(id, id), &forgotten);
    }
    EXPECT_EQ(forgotten.id, "");
    const RingChange change = tracker.Incoming(Call("d", "d"), &forgotten);
    EXPECT_EQ(change.kind, Kind::kSwitch);
    EXPECT_EQ(forgotten.id, "a");
    EXPECT_EQ(tracker.Size(), 3u);
    EXPECT_EQ(tracker.Ended("baresip", "a").kind, Kind::kNone);  // already forgotten
    EXPECT_EQ(tracker.Ended("baresip", "d").kind, Kind::kSwitch);
    EXPECT_EQ(tracker.Newest()->id, "c");

    // With room for one, a new call takes the announced one's place.
    CallTracker single(1);
    EXPECT_EQ(single.Incoming(Call("a", "1")).kind, Kind::kStart);
    EXPECT_EQ(single.Incoming(Call("b", "2"), &forgotten).kind, Kind::kSwitch);
    EXPECT_EQ(forgotten.id, "a");
    EXPECT_EQ(single.Ended("baresip", "b").kind, Kind::kStop);
}

TEST(CallTracker, ManyCallsStayBounded)
{
    // 40,000 distinct calls, half of them never closed: the tracker holds
    // its limit.
    CallTracker tracker;
    for (int i = 0; i < 40000; ++i) {
        const std::string id = std::to_string(i);
        tracker.Incoming(Call(id.c_str(), "1"));
        tracker.Ended("baresip", std::to_string(i / 2));
    }
    EXPECT_EQ(tracker.Size(), CallTracker::kDefaultLimit);
}

TEST(CallTracker, CallsNotSpokenRingUnannouncedUntilTheyAre)
{
    using Kind = RingChange::Kind;
    CallTracker tracker;
    RingingCall quiet = Call("q", "301");
    quiet.spoken = false;
    EXPECT_EQ(tracker.Incoming(quiet).kind, Kind::kNone);
    EXPECT_EQ(tracker.Newest(), nullptr);
    EXPECT_EQ(tracker.FindByNumber("301"), nullptr);
    EXPECT_EQ(tracker.Incoming(Call("a", "201")).kind, Kind::kStart);
    // A newer call not spoken leaves the announced one ringing.
    RingingCall blocked = Call("b", "302");
    blocked.spoken = false;
    blocked.blocked = true;
    EXPECT_EQ(tracker.Incoming(blocked).kind, Kind::kNone);
    EXPECT_EQ(tracker.Newest()->number, "201");
    EXPECT_EQ(tracker.Ended("baresip", "b").kind, Kind::kNone);
    // The quiet begins: no call is spoken, the ring stops; it ends: the
    // newest that may be spoken is announced.
    const auto none = [](RingingCall &call) { call.spoken = false; };
    EXPECT_EQ(tracker.Reconsider(none).kind, Kind::kStop);
    EXPECT_EQ(tracker.Reconsider(none).kind, Kind::kNone);
    const RingChange woken = tracker.Reconsider([](RingingCall &call) { call.spoken = true; });
    EXPECT_EQ(woken.kind, Kind::kStart);
    EXPECT_EQ(woken.call.number, "201");
    EXPECT_EQ(tracker.Ended("baresip", "a").kind, Kind::kSwitch);
    EXPECT_EQ(tracker.Newest()->number, "301");
}

TEST(CallTracker, CallsNotSpokenChangeNothingTheHostDoesWhateverHappens)
{
    // Every step the host takes on a tracker that holds calls not spoken:
    // each change is told once, and a step that changes nothing the host
    // does (the ceiling checked again and again while calls ring unspoken)
    // tells nothing.
    using Kind = RingChange::Kind;
    const auto start = std::chrono::steady_clock::now();
    CallTracker tracker;
    const struct {
        char what;  // 'q' incoming not spoken, 'i' incoming spoken, 'x' expire, 'e' ended,
                    // 's' all spoken, 'n' none spoken, 'l' the source lost
        const char *id;
        Kind kind;
        const char *announced;
    } table[] = {
        {'q', "q1", Kind::kNone, ""},    {'x', "", Kind::kNone, ""},
        {'x', "", Kind::kNone, ""},      {'q', "q2", Kind::kNone, ""},
        {'x', "", Kind::kNone, ""},      {'e', "q1", Kind::kNone, ""},
        {'i', "a", Kind::kStart, "a"},   {'q', "q3", Kind::kNone, "a"},
        {'x', "", Kind::kNone, "a"},     {'x', "", Kind::kNone, "a"},
        {'n', "", Kind::kStop, ""},      {'x', "", Kind::kNone, ""},
        {'n', "", Kind::kNone, ""},      {'s', "", Kind::kStart, "q3"},
        {'x', "", Kind::kNone, "q3"},    {'s', "", Kind::kNone, "q3"},
        {'e', "q3", Kind::kSwitch, "a"}, {'n', "", Kind::kStop, ""},
        {'e', "a", Kind::kNone, ""},     {'l', "", Kind::kNone, ""},
        {'x', "", Kind::kNone, ""},
    };
    for (const auto &step : table) {
        SCOPED_TRACE(std::string(1, step.what) + " " + step.id);
        RingChange change;
        if (step.what == 'q' || step.what == 'i') {
            RingingCall call = Call(step.id, step.id);
            call.spoken = step.what == 'i';
            call.since = start;
            change = tracker.Incoming(call);
        } else if (step.what == 'x') {
            std::vector<RingingCall> ended;
            change = tracker.Expire(start, ended);  // none has rung past the ceiling
            EXPECT_TRUE(ended.empty());
        } else if (step.what == 'e') {
            change = tracker.Ended("baresip", step.id);
        } else if (step.what == 'l') {
            change = tracker.Lost("baresip");
        } else {
            const bool spoken = step.what == 's';
            change = tracker.Reconsider([spoken](RingingCall &call) { call.spoken = spoken; });
        }
        EXPECT_EQ(change.kind, step.kind);
        if (step.kind == Kind::kStart || step.kind == Kind::kSwitch) {
            EXPECT_EQ(change.call.id, step.announced);
        }
        const RingingCall *newest = tracker.Newest();
        EXPECT_EQ(newest != nullptr ? newest->id : "", step.announced);
    }
    // A call not spoken past the ceiling ends as the others do, and the
    // host, which never rang for it, is told nothing.
    RingingCall old = Call("old", "1");
    old.spoken = false;
    old.since = start;
    EXPECT_EQ(tracker.Incoming(old).kind, Kind::kNone);
    std::vector<RingingCall> ended;
    EXPECT_EQ(tracker.Expire(start + std::chrono::seconds(1), ended).kind, Kind::kNone);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended.front().id, "old");
}

TEST(CallTracker, CallsRingingPastTheCeilingEndAndAreNotRungAgain)
{
    using Kind = RingChange::Kind;
    using std::chrono::seconds;
    const auto start = std::chrono::steady_clock::now();
    CallTracker tracker;
    const struct {
        char what;  // 'i' incoming at `at`, 'x' expire those before `at`, 'e' ended
        const char *id;
        int at;  // seconds after start
        Kind kind;
        const char *expired;  // the ids 'x' ends, in order
        const char *announced;
    } table[] = {
        {'x', "", 100, Kind::kNone, "", ""},  // nothing rings
        {'i', "a", 0, Kind::kStart, "", "a"},
        {'i', "b", 10, Kind::kSwitch, "", "b"},
        {'i', "c", 20, Kind::kSwitch, "", "c"},
        {'x', "", 0, Kind::kNone, "", "c"},     // none is old enough
        {'x', "", 5, Kind::kNone, "a", "c"},    // an older one: the announced rings on
        {'i', "a", 30, Kind::kNone, "", "c"},   // the same call reported again: not rung
        {'x', "", 25, Kind::kStop, "bc", ""},   // the announced one too: the ring stops
        {'e', "a", 0, Kind::kNone, "", ""},     // it ends for real...
        {'i', "a", 40, Kind::kStart, "", "a"},  // ...so its id may ring again
    };
    for (const auto &step : table) {
        SCOPED_TRACE(std::string(1, step.what) + " " + step.id + " " + std::to_string(step.at));
        RingChange change;
        std::string expired;
        if (step.what == 'i') {
            RingingCall call = Call(step.id, step.id);
            call.since = start + seconds(step.at);
            change = tracker.Incoming(call);
        } else if (step.what == 'x') {
            std::vector<RingingCall> ended;
            change = tracker.Expire(start + seconds(step.at), ended);
            for (const RingingCall &call : ended) {
                expired += call.id;
            }
        } else {
            change = tracker.Ended("baresip", step.id);
        }
        EXPECT_EQ(change.kind, step.kind);
        EXPECT_EQ(expired, step.expired);
        const RingingCall *newest = tracker.Newest();
        EXPECT_EQ(newest != nullptr ? newest->id : "", step.announced);
    }
    std::chrono::steady_clock::time_point oldest;
    ASSERT_TRUE(tracker.Oldest(oldest));
    EXPECT_EQ(oldest, start + seconds(40));
}

TEST(CallTracker, TheCallsRememberedAsExpiredStayBounded)
{
    // 1,000 calls that rang too long: only the last Limit() are kept from
    // ringing again, and the tracker itself is empty.
    CallTracker tracker(10);
    const auto start = std::chrono::steady_clock::now();
    std::vector<RingingCall> ended;
    for (int i = 0; i < 1000; ++i) {
        RingingCall call = Call(std::to_string(i).c_str(), "1");
        call.since = start;
        tracker.Incoming(call);
        tracker.Expire(start + std::chrono::seconds(1), ended);
    }
    EXPECT_EQ(ended.size(), 1000u);
    EXPECT_EQ(tracker.Size(), 0u);
    RingingCall recent = Call("999", "1");
    EXPECT_EQ(tracker.Incoming(recent).kind, RingChange::Kind::kNone);
    RingingCall old = Call("0", "1");
    EXPECT_EQ(tracker.Incoming(old).kind, RingChange::Kind::kStart);
}

}  // namespace
}  // namespace tolvane::announce

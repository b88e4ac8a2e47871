// The call recorder: what each sequence of a call's events leaves in the
// call log (written by the real writer into a folder of the test's own) and
// what the desktop was told of it, the notifier being a recording stand-in
// for the notification service.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "CallRecord.h"
#include "CallRecorder.h"
#include "CallTime.h"
#include "TempFolder.h"

namespace tolvane::announce {
namespace {

// What the recorder asks of the desktop, in order: "ringing", "answered"
// (its notification closed), "missed".
class RecordingNotifier : public Notifier {
public:
    void Ringing(const std::string &, const NotifiedCall &) override { Add("ringing"); }
    void Answered(const std::string &) override { Add("answered"); }
    void Missed(const std::string &, const NotifiedCall &) override { Add("missed"); }
    void Flush() override {}
    std::string told;

private:
    void Add(const char *what) { told += (told.empty() ? "" : " ") + std::string(what); }
};

// The log's records, in the order written, after what was handed is
// written.
std::vector<calllog::CallRecord> Records(CallRecorder &recorder, const std::string &path)
{
    std::string unwritten;
    EXPECT_TRUE(recorder.Flush(unwritten)) << unwritten;
    std::vector<calllog::CallRecord> records;
    std::istringstream lines(test::TempFolder::ReadFile(path));
    for (std::string line; std::getline(lines, line);) {
        calllog::CallRecord record;
        EXPECT_TRUE(calllog::FromJsonLine(line, record)) << line;
        records.push_back(record);
    }
    return records;
}

// A call as the announcer resolved it.
RingingCall Call(const std::string &id, bool withheld)
{
    RingingCall call;
    call.source = "baresip";
    call.id = id;
    call.line = "sip:alice@example.com";
    call.label = "Support";
    if (withheld) {
        call.withheld = true;
        call.note = "withheld";
    } else {
        call.number = "030 1234567";
        call.description = "Bob Example";
        call.note = "contacts.vcf, line 3";
    }
    return call;
}

// Hands `call`'s events to `recorder`, as the announcer does: each a word,
// most with the plug-in's count of utterances by then ("answered 2"),
// between commas.
//   announced      the plug-in announces the call from now on
//   unannounced N  the plug-in announces none any more
//   answered N
//   blocked        the block file changed while it rang
//   given-up N     its source tells it ended unanswered
//   missed N       its source lost sight of it
//   lost N         its source's connection is gone
//   again          reported once more, on another line
//   others N       another source's call of the same id ends, and that
//                  source is lost
void Happen(CallRecorder &recorder, const RingingCall &call, const std::string &events)
{
    std::istringstream list(events);
    for (std::string event; std::getline(list >> std::ws, event, ',');) {
        std::istringstream words(event);
        std::string what;
        int utterances = 0;
        words >> what >> utterances;
        if (what == "announced") {
            recorder.Announcing(call.source, call.id, 0);
        } else if (what == "unannounced") {
            recorder.Announcing({}, {}, utterances);
        } else if (what == "answered") {
            recorder.Answered(call.source, call.id, utterances);
        } else if (what == "blocked") {
            recorder.Blocked(call.source, call.id);
        } else if (what == "given-up" || what == "missed") {
            recorder.Ended(
                call.source, call.id,
                what == "missed" ? calllog::outcome::kMissed : calllog::outcome::kGivenUp,
                utterances);
        } else if (what == "lost") {
            recorder.EndAll(call.source, utterances);
        } else if (what == "again") {
            RingingCall again = call;
            again.line = "sip:alice@example.com:5070";
            again.label = "Elsewhere";
            recorder.Began(again);
        } else if (what == "others") {
            recorder.Ended("twinkle", call.id, calllog::outcome::kGivenUp, utterances);
            recorder.EndAll("twinkle", utterances);
        } else {
            ADD_FAILURE() << "no such event: " << event;
        }
    }
}

TEST(CallRecorder, EachSequenceOfEventsEndsInItsOutcome)
{
    namespace outcome = calllog::outcome;
    struct Case {
        const char *name;
        bool withheld;
        bool spoken;   // as the call policy decided when it began
        bool blocked;  // the same
        const char *events;
        const char *outcome;
        int announced;
        const char *told;  // the desktop
    };
    const Case cases[] = {
        {"rang and answered", false, true, false,
         "announced, answered 2, unannounced 2, given-up 2", outcome::kAnswered, 2,
         "ringing answered"},
        {"given up by the caller", false, true, false, "announced, given-up 1, unannounced 1",
         outcome::kGivenUp, 1, "ringing missed"},
        {"given up, withheld", true, true, false, "announced, unannounced 3, given-up 3",
         outcome::kGivenUp, 3, "ringing missed"},
        {"forgotten by its source", false, true, false, "announced, missed 1", outcome::kMissed, 1,
         "ringing missed"},
        {"its source lost", false, true, false, "announced, lost 2", outcome::kMissed, 2,
         "ringing missed"},
        {"answered, then its source lost", false, true, false, "announced, answered 1, lost 1",
         outcome::kAnswered, 1, "ringing answered"},
        {"blocked", false, false, true, "given-up", outcome::kBlocked, 0, ""},
        {"blocked, withheld, and lost", true, false, true, "lost", outcome::kBlocked, 0, ""},
        {"blocked and answered all the same", false, false, true, "answered, given-up",
         outcome::kBlocked, 0, ""},
        {"quiet", false, false, false, "given-up", outcome::kQuiet, 0, "ringing missed"},
        {"quiet, and its source lost", true, false, false, "lost", outcome::kQuiet, 0,
         "ringing missed"},
        {"answered in the quiet", false, false, false, "answered, given-up", outcome::kAnswered, 0,
         "ringing answered"},
        {"quiet, woken and announced", false, false, false, "announced, given-up 1, unannounced 1",
         outcome::kGivenUp, 1, "ringing missed"},
        {"blocked by a change of the block file while it rang", false, true, false,
         "announced, blocked, unannounced 1, given-up 1", outcome::kBlocked, 1, "ringing answered"},
        {"blocked while it rang, then answered", false, true, false,
         "announced, blocked, answered 1, given-up 1", outcome::kBlocked, 1, "ringing answered"},
        {"blocked while it rang in the quiet", false, false, false, "blocked, lost",
         outcome::kBlocked, 0, "ringing answered"},
        {"reported twice", false, true, false, "announced, again, given-up 1", outcome::kGivenUp, 1,
         "ringing missed"},
        {"a call of another source with its id", false, true, false,
         "others, announced, others 1, given-up 1", outcome::kGivenUp, 1, "ringing missed"},
        {"what was said before it was announced is not its own", false, true, false,
         "unannounced 4, announced, given-up 2", outcome::kGivenUp, 2, "ringing missed"},
        {"what was said after it was announced is not its own", false, true, false,
         "announced, unannounced 1, answered 3, given-up 5", outcome::kAnswered, 1,
         "ringing answered"},
    };
    test::TempFolder folder("recorder");
    ASSERT_TRUE(folder.Made());
    int row = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": " + c.events);
        const std::string path = folder / ("calls-" + std::to_string(++row) + ".jsonl");
        RecordingNotifier desktop;
        std::vector<std::string> said;
        CallRecorder recorder(path, "DE", &desktop,
                              [&said](const std::string &line) { said.push_back(line); });
        RingingCall call = Call("c1", c.withheld);
        call.spoken = c.spoken;
        call.blocked = c.blocked;
        const std::time_t before = std::time(nullptr);
        recorder.Began(call);
        Happen(recorder, call, c.events);
        const std::vector<calllog::CallRecord> records = Records(recorder, path);
        ASSERT_EQ(records.size(), 1u);
        const calllog::CallRecord &record = records[0];
        EXPECT_EQ(record.outcome, c.outcome);
        EXPECT_EQ(record.announced, c.announced);
        EXPECT_EQ(desktop.told, c.told);
        EXPECT_EQ(said, std::vector<std::string>());

        // The call as it began, whatever happened since.
        EXPECT_EQ(record.source, "baresip");
        EXPECT_EQ(record.line, "sip:alice@example.com");
        EXPECT_EQ(record.label, "Support");
        EXPECT_EQ(record.withheld, c.withheld);
        EXPECT_EQ(record.number, c.withheld ? "" : "030 1234567");
        EXPECT_EQ(record.international, c.withheld ? "" : "+49301234567");
        EXPECT_EQ(record.name, c.withheld ? "" : "Bob Example");
        EXPECT_EQ(record.nameFrom, c.withheld ? "none" : "contacts.vcf, line 3");
        std::int64_t began = 0;
        std::int64_t ended = 0;
        ASSERT_TRUE(calllog::ParseRfc3339(record.began, began)) << record.began;
        ASSERT_TRUE(calllog::ParseRfc3339(record.ended, ended)) << record.ended;
        EXPECT_GE(began, before);
        EXPECT_GE(ended, began);
        EXPECT_LE(ended, std::time(nullptr));
    }
}

TEST(CallRecorder, WhatIsSaidIsCreditedToTheCallAnnouncedMeanwhile)
{
    // Alice rings and is announced, Bob rings and is announced instead once
    // the plug-in has said 2 utterances; Bob hangs up at 5 and Alice is
    // announced again until she is answered at 6.
    test::TempFolder folder("recorder");
    ASSERT_TRUE(folder.Made());
    const std::string path = folder / "calls.jsonl";
    CallRecorder recorder(path, "DE", nullptr, [](const std::string &) {});
    RingingCall alice = Call("a", false);
    RingingCall bob = Call("b", false);
    bob.number = "201";
    recorder.Began(alice);
    recorder.Announcing(alice.source, alice.id, 0);
    recorder.Began(bob);
    recorder.Announcing(bob.source, bob.id, 2);
    recorder.Ended(bob.source, bob.id, calllog::outcome::kGivenUp, 5);
    recorder.Announcing(alice.source, alice.id, 5);
    recorder.Answered(alice.source, alice.id, 6);
    recorder.Announcing({}, {}, 6);
    recorder.Ended(alice.source, alice.id, calllog::outcome::kGivenUp, 6);
    const std::vector<calllog::CallRecord> records = Records(recorder, path);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].number, "201");
    EXPECT_EQ(records[0].outcome, calllog::outcome::kGivenUp);
    EXPECT_EQ(records[0].announced, 3);
    EXPECT_EQ(records[1].number, "030 1234567");
    EXPECT_EQ(records[1].outcome, calllog::outcome::kAnswered);
    EXPECT_EQ(records[1].announced, 3);
}

TEST(CallRecorder, CallsNeverToldToEndAreBoundedAndEndMissed)
{
    test::TempFolder folder("recorder");
    ASSERT_TRUE(folder.Made());
    const std::string path = folder / "calls.jsonl";
    CallRecorder recorder(path, "DE", nullptr, [](const std::string &) {});
    for (std::size_t i = 0; i <= CallRecorder::kOpenLimit; ++i) {
        RingingCall call = Call("c" + std::to_string(i), false);
        call.number = std::to_string(1000 + i);
        recorder.Began(call);
    }
    // One past the limit: the oldest is over.
    std::vector<calllog::CallRecord> records = Records(recorder, path);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].number, "1000");
    EXPECT_EQ(records[0].outcome, calllog::outcome::kMissed);

    recorder.Ended("baresip", "c0", calllog::outcome::kGivenUp, 0);  // known no more
    recorder.Ended("baresip", "c1", calllog::outcome::kGivenUp, 0);
    recorder.EndAll({}, 0);
    records = Records(recorder, path);
    ASSERT_EQ(records.size(), CallRecorder::kOpenLimit + 1);
    EXPECT_EQ(records[1].number, "1001");
    EXPECT_EQ(records[1].outcome, calllog::outcome::kGivenUp);
    for (std::size_t i = 2; i < records.size(); ++i) {
        EXPECT_EQ(records[i].outcome, calllog::outcome::kMissed) << records[i].number;
    }
}

TEST(CallRecorder, NumbersAreLoggedDecodedAndCutAtAWholeCharacter)
{
    const std::string digits64 = std::string(32, '1') + std::string(32, '2');
    const struct {
        std::string number;
        std::string logged;
    } cases[] = {
        {"+49 30 1234567", "+49 30 1234567"},
        {"", ""},
        {"0800\x80", "0800\xE2\x82\xAC"},          // Windows-1252's euro sign
        {"0800\xE2\x82\xAC", "0800\xE2\x82\xAC"},  // already UTF-8
        {digits64, digits64},
        {digits64 + "3", digits64},
        {digits64.substr(1) + "\xE2\x82\xAC", digits64.substr(1)},  // not half a character
        {digits64.substr(3) + "\xE2\x82\xAC", digits64.substr(3) + "\xE2\x82\xAC"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(LoggedNumber(c.number), c.logged);
    }
}

}  // namespace
}  // namespace tolvane::announce

// What the ring worker says for a call, as the voice receives it: one table of
// caller numbers and lookup answers, each compared unit for unit, the three
// trailing spaces included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PluginTest.h"

namespace tolvane::testing {
namespace {

using recording::LookupMode;
using recording::LookupScript;

// Removed is a callback that was registered and then replaced by null before the call, which a
// core holding on to the old pointer would fail; None never registers one.
enum class Lookup { None, Registered, Removed };

// One row of the table: the number and lookup behaviour given to the core, and the whole text that
// the voice must receive for them.
struct AnnouncementCase {
    const char *name;
    std::string number;
    Lookup lookup;
    // Loaded whatever the lookup state is, so in the Removed rows "Alice" would turn up in the
    // spoken text if the callback were still asked.
    LookupScript script;
    std::u16string expected;
};

// Expected when there is no usable description and the number is empty or longer than four
// characters.
const std::u16string kNobody = u"Incoming call,   ";

// Builds the expected text around a description that is already UTF-16: From(u"201") is "Incoming
// call from 201" followed by the comma and three spaces.
std::u16string From(const std::u16string &description)
{
    return u"Incoming call from " + description + u",   ";
}

// 128 bytes of a pattern whose every position is recognisable.
const std::string kPattern = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Repeats the 62 characters of kPattern up to the wanted length. For 128 that is two full rounds
// (124) plus "0123", so a lost or extra unit at the end changes the text. The plain cast to
// char16_t is enough because the pattern is pure ASCII.
std::u16string PatternUnits(std::size_t count)
{
    std::u16string units;
    for (std::size_t i = 0; i < count; ++i) {
        units += static_cast<char16_t>(kPattern[i % kPattern.size()]);
    }
    return units;
}

// With its terminating NUL this fills the 128 bytes offered to the lookup exactly, so it is the
// longest answer that can still be terminated.
const std::string k127(127, 'n');

// A non-empty answer with result 0 wins; otherwise a number of one to four characters is spoken;
// otherwise nobody is named. So "12" gives "Bob" when the lookup returns 0 and "12" when it
// returns -1. The rows use kNobody, kPattern and k127 while they are being constructed, so those
// must stay defined above the table. The answer with an embedded NUL passes its length, 11,
// because a plain literal would stop after "Bob".
const std::vector<AnnouncementCase> kCases = {
    {"EmptyNumberAsksNobody", "", Lookup::Registered, {LookupMode::Answer, 0, "Alice"}, kNobody},
    {"ThreeDigitsWithoutLookup", "201", Lookup::None, {}, From(u"201")},
    {"SevenDigitsWithoutLookup", "5551234", Lookup::None, {}, kNobody},
    {"SevenDigitsDescribed",
     "5551234",
     Lookup::Registered,
     {LookupMode::Answer, 0, "Alice"},
     From(u"Alice")},
    {"FiveDigitsLookupFails",
     "55512",
     Lookup::Registered,
     {LookupMode::Answer, 1, "Mallory"},
     kNobody},
    {"TwoDigitsEmptyAnswer", "42", Lookup::Registered, {LookupMode::Answer, 0, ""}, From(u"42")},
    {"FourDigitsSpoken", "1234", Lookup::None, {}, From(u"1234")},
    {"FiveDigitsNotSpoken", "12345", Lookup::None, {}, kNobody},
    {"NegativeResultIgnoresTextAndFallsBack",
     "12",
     Lookup::Registered,
     {LookupMode::Answer, -1, "Bob"},
     From(u"12")},
    {"DescriptionWinsOverShortNumber",
     "12",
     Lookup::Registered,
     {LookupMode::Answer, 0, "Bob"},
     From(u"Bob")},
    {"AnswerFillingAll128BytesWithoutNul",
     "5551234",
     Lookup::Registered,
     {LookupMode::FillWithoutNul, 0, kPattern},
     From(PatternUnits(128))},
    {"FilledButFailedIsIgnored",
     "5551234",
     Lookup::Registered,
     {LookupMode::FillWithoutNul, 1, kPattern},
     kNobody},
    {"WritesNothingReturnsZeroShortNumber",
     "77",
     Lookup::Registered,
     {LookupMode::WriteNothing, 0, ""},
     From(u"77")},
    {"WritesNothingReturnsZeroLongNumber",
     "5551234",
     Lookup::Registered,
     {LookupMode::WriteNothing, 0, ""},
     kNobody},
    {"AnswerEndsAtItsFirstNul",
     "5551234",
     Lookup::Registered,
     {LookupMode::Answer, 0, std::string("Bob\0garbage", 11)},
     From(u"Bob")},
    {"LongestTerminatedAnswer",
     "5551234",
     Lookup::Registered,
     {LookupMode::Answer, 0, k127},
     From(std::u16string(127, u'n'))},
    {"Utf8Answer",
     "5551234",
     Lookup::Registered,
     {LookupMode::Answer, 0, "Zo\xC3\xAB \xC3\x85ngstr\xC3\xB6m \xE2\x82\xAC"},
     From(u"Zoë Ångström €")},
    {"Utf8AnswerBeyondTheBasicPlane",
     "5551234",
     Lookup::Registered,
     {LookupMode::Answer, 0, "Tel \xF0\x9F\x93\x9E"},
     From(u"Tel \U0001F4DE")},
    {"Windows1252Answer",
     "5551234",
     Lookup::Registered,
     {LookupMode::Answer, 0, "Jos\xE9 M\xFCller \x80\x99"},
     From(u"José Müller €™")},
    {"MixedValidUtf8AndWindows1252",
     "5551234",
     Lookup::Registered,
     {LookupMode::Answer, 0, "caf\xC3\xA9 \xE9t\xE9"},
     From(u"café été")},
    {"Utf8Number", "\xC3\xA9", Lookup::None, {}, From(u"é")},
    {"Windows1252Number",
     "\x80"
     "12",
     Lookup::None,
     {},
     From(u"€12")},
    {"DirectivesInAnswerSpokenLiterally",
     "5551234",
     Lookup::Registered,
     {LookupMode::Answer, 0, "100%s %d %%"},
     From(u"100%s %d %%")},
    {"MarkupInAnswerPassedAsText",
     "5551234",
     Lookup::Registered,
     {LookupMode::Answer, 0, "<speak>Eve</speak>"},
     From(u"<speak>Eve</speak>")},
    {"RemovedLookupShortNumber",
     "42",
     Lookup::Removed,
     {LookupMode::Answer, 0, "Alice"},
     From(u"42")},
    {"RemovedLookupLongNumber",
     "5551234",
     Lookup::Removed,
     {LookupMode::Answer, 0, "Alice"},
     kNobody},
};

class AnnouncementTest : public PluginTest,
                         public ::testing::WithParamInterface<AnnouncementCase> {};

TEST_P(AnnouncementTest, VoiceReceivesTheExactText)
{
    const AnnouncementCase &c = GetParam();
    // Set before the phone can ring, because the lookup is asked on the ring worker's thread and
    // not from this one.
    recording::ScriptLookup(c.script);
    if (c.lookup != Lookup::None) {
        SetGetNumberDescriptionCallback(recording::Lookup());
    }
    // The Removed rows have just registered the callback above, so this null replaces a live
    // pointer.
    if (c.lookup == Lookup::Removed) {
        SetGetNumberDescriptionCallback(nullptr);
    }
    ASSERT_EQ(Connect(), 0);
    SetCallState(1, c.number.c_str());
    Ring(1);
    // Speech happens on another thread, so the test waits for the first utterance before it ends
    // the ring; an immediate Ring(0) could leave nothing to compare.
    ASSERT_TRUE(fake::WaitForUtterances(1, kPatience)) << "nothing was spoken";
    Ring(0);

    const std::vector<fake::Utterance> spoken = fake::Utterances();
    ASSERT_FALSE(spoken.empty());
    // One ring may produce several passes, and each of them must carry the full text, not just the
    // first.
    for (const fake::Utterance &utterance : spoken) {
        EXPECT_EQ(utterance.text, c.expected);
    }

    const std::vector<recording::LookupCall> calls = recording::LookupCalls();
    // A lookup that fails or writes nothing has still been asked, so the condition looks only at
    // the registration and the number, not at the script's result.
    if (c.lookup == Lookup::Registered && !c.number.empty()) {
        EXPECT_EQ(calls.size(), spoken.size()) << "the lookup is asked once per pass";
        for (const recording::LookupCall &call : calls) {
            EXPECT_EQ(call.cookie, kCookie);
            EXPECT_EQ(recording::Visible(call.number), recording::Visible(c.number));
            // The size offered is what the 127-character and the 128-byte rows depend on; change
            // them together.
            EXPECT_EQ(call.size, 128);
            EXPECT_EQ(call.thread, spoken[0].thread) << "asked outside the ring worker";
        }
    } else {
        // Covers three situations: no lookup, a removed lookup, and a registered one with an empty
        // number.
        EXPECT_TRUE(calls.empty()) << calls.size() << " lookup calls, first for "
                                   << recording::Visible(calls.empty() ? "" : calls[0].number);
    }
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Texts, AnnouncementTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AnnouncementCase> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tolvane::testing

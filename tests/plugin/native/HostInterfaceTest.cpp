// The host entry points through the C interface of the directly linked core.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "PluginTest.h"
#include "tolvane/LogTexts.h"

namespace tolvane::testing {
namespace {

// Sent by SetCallbacks itself, on the caller's thread, whenever the log it was given is not null.
const std::string kLoaded = log_text::kLoaded;
// The message quotes the whole condition and not the part that failed, so each kind of breach
// gives this same text. The file name and line number belong to the comparison.
const std::string kAssertion =
    "Assertion failed: cookie && lpLog && lpConnect && lpKey, file Phone, line 59\n";

using HostInterfaceTest = PluginTest;

TEST_F(HostInterfaceTest, InterfaceDescriptionIsOneZeroAndTouchesNothingElse)
{
    // The extra word sits behind the description to catch a write past its end.
    struct {
        PhoneInterfaceDescription description;
        uint32_t after;
    } record;
    // A non-zero fill shows whether the fields were really written: a minor version of 0 cannot be
    // left over from the buffer.
    std::memset(&record, 0xA5, sizeof record);
    GetPhoneInterfaceDescription(&record.description);
    EXPECT_EQ(record.description.major, 1);
    EXPECT_EQ(record.description.minor, 0);
    EXPECT_EQ(record.after, 0xA5A5A5A5u) << "the word after the record was written";
    EXPECT_TRUE(recording::Lines().empty());
}

TEST_F(HostInterfaceTest, CapabilitiesAreOneStableZeroWordThePlugInLeavesAlone)
{
    PhoneCapabilities *first = nullptr;
    PhoneCapabilities *second = nullptr;
    GetPhoneCapabilities(&first);
    // ASSERT, because the next lines read and write through the pointer.
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->reserved, 0u);

    // The host may write there; the plug-in neither resets nor reads it.
    first->reserved = 0xC0FFEEu;
    // Connecting, a call state and disconnecting all run between the write and the second query,
    // so a reset in any of them would show.
    ASSERT_EQ(Connect(), 0);
    SetCallState(1, "201");
    ASSERT_EQ(Disconnect(), 0);
    GetPhoneCapabilities(&second);
    EXPECT_EQ(second, first) << "a different address on the second call";
    EXPECT_EQ(second->reserved, 0xC0FFEEu);
    // The second query returned the same address, so the word outlives this test. It is put back
    // to 0 for a repeated run, which expects 0 at the start.
    first->reserved = 0;
}

TEST_F(HostInterfaceTest, SettingsFunctionsWriteOnlyTheFirstFieldAndReturnZero)
{
    // Four words seen through a PhoneSettings pointer: the first is the field under test, and the
    // other three keep their fill unless something writes too far.
    uint32_t record[4];
    std::fill(std::begin(record), std::end(record), 0xCDCDCDCDu);
    auto *settings = reinterpret_cast<PhoneSettings *>(record);

    EXPECT_EQ(GetPhoneSettings(settings), 0);
    EXPECT_EQ(record[0], 1u);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(record[i], 0xCDCDCDCDu) << "GetPhoneSettings wrote field " << i;
    }

    // Neither the 1 that GetPhoneSettings writes nor the fill value, so a save that stored either
    // of them would be noticed.
    record[0] = 0x12345678u;
    EXPECT_EQ(SavePhoneSettings(settings), 0);
    EXPECT_EQ(record[0], 0x12345678u) << "SavePhoneSettings changed the record";
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(record[i], 0xCDCDCDCDu) << "SavePhoneSettings wrote field " << i;
    }

    // Values outside 0 and 1, negative ones and both extremes must be accepted with the same
    // result.
    for (const int32_t state : {0, 1, 2, -1, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(SetRegistrationState(state), 0) << "state " << state;
    }
    EXPECT_TRUE(recording::Lines().empty()) << "settings functions logged";
}

// Every cookie comes back untouched, on every callback and every thread; a
// host that registers again between two rings gets its new cookie from then
// on, in the lookup as in the log.
class CookieTest : public PluginTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(CookieTest, LoadedLineAndEveryLaterLineCarryTheCookie)
{
    const uint32_t cookie = GetParam();
    recording::ScriptLookup({recording::LookupMode::Answer, 0, "Alice"});
    SetGetNumberDescriptionCallback(recording::Lookup());
    ASSERT_EQ(Connect(), 0);
    SetCallState(1, "5551234");
    // A first ring under the fixture's registration.
    Ring(1);
    ASSERT_TRUE(fake::WaitForUtterances(1, kPatience));
    Ring(0);
    ASSERT_FALSE(recording::LookupCalls().empty());
    // Establishes that the first ring used the fixture's cookie, so a different one later can only
    // come from the new registration.
    ASSERT_EQ(recording::LookupCalls()[0].cookie, kCookie);

    // Drops what the first ring recorded. From here on each line and each lookup must carry the
    // new cookie, with no old entries to sort out.
    recording::Reset();
    recording::ScriptLookup({recording::LookupMode::Answer, 0, "Alice"});
    ::testing::internal::CaptureStderr();
    SetCallbacks(cookie, recording::LogSink(), recording::ConnectCallback(),
                 recording::KeyCallback());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a valid registration complained";

    std::vector<recording::LogLine> lines = recording::Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, kLoaded);
    EXPECT_EQ(lines[0].cookie, cookie);
    // The loaded line is sent before SetCallbacks returns, on the thread that called it.
    EXPECT_EQ(lines[0].thread, std::this_thread::get_id());

    // The wait takes a total and not an increase, so the count so far is the base for one more
    // utterance.
    const std::size_t spoken = fake::Utterances().size();
    Ring(1);
    ASSERT_TRUE(fake::WaitForUtterances(spoken + 1, kPatience));
    Ring(0);
    // Called before the lines are read, so that the line about releasing the voice is checked for
    // its cookie too.
    Disconnect();

    lines = recording::Lines();
    ASSERT_GE(lines.size(), 5u);
    bool sawWorkerThread = false;
    for (const recording::LogLine &line : lines) {
        EXPECT_EQ(line.cookie, cookie) << "line " << recording::Visible(line.text);
        // Sink 0 is LogSink and sink 1 is OtherLogSink, which this test does not register.
        EXPECT_EQ(line.sink, 0);
        // One line from another thread is enough. Without it the loop would have checked the
        // cookie only for lines logged on the test's own thread.
        sawWorkerThread |= line.thread != std::this_thread::get_id();
    }
    EXPECT_TRUE(sawWorkerThread) << "no line came from the ring worker's thread";
    const std::vector<recording::LookupCall> lookups = recording::LookupCalls();
    // An empty list would let the loop below pass without checking anything.
    ASSERT_FALSE(lookups.empty());
    for (const recording::LookupCall &lookup : lookups) {
        EXPECT_EQ(lookup.cookie, cookie) << "a lookup after the new registration";
    }
    EXPECT_EQ(recording::ConnectCalls(), 0) << "lpConnect is stored, never called";
    EXPECT_EQ(recording::KeyCalls(), 0) << "lpKey is stored, never called";
}

// Values on both sides of the sign bit and with all bits set would expose a cookie that was
// narrowed or changed on its way. Zero is absent because it breaks the precondition, which
// PreconditionTest covers.
INSTANTIATE_TEST_SUITE_P(Cookies, CookieTest,
                         ::testing::Values(1u, 0x7FFFFFFFu, 0x80000000u, 0xDEADBEEFu, 0xFFFFFFFFu));

TEST_F(HostInterfaceTest, LaterSetCallbacksReplacesTheRecord)
{
    // The fixture has already registered LogSink; the other sink and another cookie tell the new
    // record from the old one.
    SetCallbacks(42, recording::OtherLogSink(), recording::ConnectCallback(),
                 recording::KeyCallback());
    ASSERT_EQ(Connect(), 0);
    Disconnect();

    const std::vector<recording::LogLine> lines = recording::Lines();
    // An exact count, since no ring takes place: one line from the registration, one from Connect
    // and one from Disconnect.
    ASSERT_EQ(lines.size(), 3u) << "loaded, created, released";
    for (const recording::LogLine &line : lines) {
        EXPECT_EQ(line.sink, 1) << recording::Visible(line.text) << " went to the replaced log";
        EXPECT_EQ(line.cookie, 42u) << recording::Visible(line.text);
    }
    EXPECT_EQ(lines[0].text, kLoaded);
    EXPECT_EQ(lines[1].text, "Tolvane: Voice created.\n");
    // Compared in full, and unlike the created line it has no line feed at the end.
    EXPECT_EQ(lines[2].text, "Tolvane: Voice released.");
}

// A breached precondition is reported on stderr and the process goes on with
// what it was given.
struct Breach {
    const char *name;
    uint32_t cookie;
    // True passes a valid callback in that position, false passes null.
    bool log, connect, key;
};

class PreconditionTest : public PluginTest, public ::testing::WithParamInterface<Breach> {};

TEST_P(PreconditionTest, ReportsTheAssertionStoresTheValuesAndGoesOn)
{
    const Breach &breach = GetParam();
    ::testing::internal::CaptureStderr();
    // OtherLogSink is used so that a line sent to the fixture's earlier log would show up as sink
    // 0.
    SetCallbacks(breach.cookie, breach.log ? recording::OtherLogSink() : nullptr,
                 breach.connect ? recording::ConnectCallback() : nullptr,
                 breach.key ? recording::KeyCallback() : nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), kAssertion);

    std::vector<recording::LogLine> lines = recording::Lines();
    // Only a null log silences the plug-in. With a zero cookie or another null callback the loaded
    // line still arrives, with the cookie as given.
    if (breach.log) {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, kLoaded);
        EXPECT_EQ(lines[0].sink, 1);
        EXPECT_EQ(lines[0].cookie, breach.cookie);
    } else {
        EXPECT_TRUE(lines.empty()) << "a line reached the log that was replaced by null";
    }

    // The stored record is the one given: later lines go to it, or nowhere.
    recording::ClearLines();
    // Connecting must succeed even after a breached registration, and its line shows which record
    // was kept.
    ASSERT_EQ(Connect(), 0);
    lines = recording::Lines();
    if (breach.log) {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].text, "Tolvane: Voice created.\n");
        EXPECT_EQ(lines[0].sink, 1);
        EXPECT_EQ(lines[0].cookie, breach.cookie);
    } else {
        // The message reads lines[0] only when the check fails, and then the list is not empty.
        EXPECT_TRUE(lines.empty()) << "first line: " << recording::Visible(lines[0].text);
    }
    EXPECT_EQ(recording::ConnectCalls(), 0);
    EXPECT_EQ(recording::KeyCalls(), 0);
}

// One row for each part of the condition and one with all parts broken at once. The cookie 7 is
// simply a non-zero value.
INSTANTIATE_TEST_SUITE_P(Breaches, PreconditionTest,
                         ::testing::Values(Breach{"ZeroCookie", 0, true, true, true},
                                           Breach{"NullLog", 7, false, true, true},
                                           Breach{"NullConnect", 7, true, false, true},
                                           Breach{"NullKey", 7, true, true, false},
                                           Breach{"AllZero", 0, false, false, false}),
                         [](const ::testing::TestParamInfo<Breach> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(HostInterfaceTest, ShowSettingsWritesCaptionAndTextAsOneLine)
{
    // Any address will do as the parent: the text must be the same for it and for null.
    int parent = 0;
    ::testing::internal::CaptureStderr();
    ShowSettings(&parent);
    ShowSettings(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[Device DLL] No additional settings.\n[Device DLL] No additional settings.\n");
    EXPECT_TRUE(recording::Lines().empty());
}

TEST_F(HostInterfaceTest, SomeFunctionPassesTheTextUnchanged)
{
    // Format directives, markup and 8-bit bytes must all arrive as given.
    const std::vector<std::string> texts = {
        "Hello from the host",      "",          "100% %s %d %n",
        "<b>bold</b> & \"quotes\"", "tab\there", "caf\xC3\xA9 \xE2\x82\xAC",
        "Jos\xE9 M\xFCller \x80"};
    for (const std::string &text : texts) {
        SCOPED_TRACE(recording::Visible(text));
        ::testing::internal::CaptureStderr();
        SomeFunction(text.c_str());
        // The text must be written as data. Used as a format, "%s %d %n" would read arguments that
        // were not passed, and %n would write through one. An empty text still gives the prefix
        // and a line feed.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[DLL Message] " + text + "\n");
    }
    EXPECT_TRUE(recording::Lines().empty());
}

}  // namespace
}  // namespace tolvane::testing

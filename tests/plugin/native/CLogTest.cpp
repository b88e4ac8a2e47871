// The formatted log line: C99 formatting, the 1021-character cut and the line
// feed that Printf adds.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "PluginTest.h"
#include "common/CLog.h"

namespace tolvane::testing {
namespace {

class CLogTest : public PluginTest {
protected:
    // The one line that reached the host.
    static std::string OnlyLine()
    {
        const std::vector<std::string> texts = recording::Texts();
        // EXPECT and not ASSERT, since a GoogleTest ASSERT can only be used in a function
        // returning void.
        EXPECT_EQ(texts.size(), 1u) << "lines sent by one Printf";
        // With no line the caller compares an empty string and fails normally, instead of calling
        // back() on an empty vector. With several lines it gets the last one.
        return texts.empty() ? std::string() : texts.back();
    }
};

struct Formatted {
    const char *name;
    // Each row passes arguments of its own types to a variadic function, which a plain table
    // cannot hold. The call is therefore wrapped and runs only when the loop reaches it.
    std::function<void()> print;
    std::string expected;
};

TEST_F(CLogTest, FormatsWithC99RulesAndAddsOneLineFeed)
{
    // The added line feed does not depend on the text: "ends here\n" arrives with two, and an
    // empty text as a single one. In the flags row %05.1f rounds 3.14159 to 3.1 and pads it with
    // zeros to five characters, "003.1", while %.3s keeps "abc".
    const std::vector<Formatted> cases = {
        {"plain", [] { CLog::Instance()->Printf("plain text"); }, "plain text\n"},
        {"empty", [] { CLog::Instance()->Printf("%s", ""); }, "\n"},
        {"own line feed kept", [] { CLog::Instance()->Printf("ends here\n"); }, "ends here\n\n"},
        {"signed and hex", [] { CLog::Instance()->Printf("%d = 0x%08X", -5, 0xABCu); },
         "-5 = 0x00000ABC\n"},
        {"widths and flags",
         [] {
             CLog::Instance()->Printf("[%5d|%-5d|%+d|%05.1f|%.3s]", 42, 42, 7, 3.14159, "abcdef");
         },
         "[   42|42   |+7|003.1|abc]\n"},
        {"C99 length modifiers",
         [] {
             CLog::Instance()->Printf("%hhd %hd %lld %zu %jd", static_cast<signed char>(-56),
                                      static_cast<short>(-300), static_cast<long long>(INT64_MAX),
                                      static_cast<std::size_t>(12), static_cast<intmax_t>(-9));
         },
         "-56 -300 9223372036854775807 12 -9\n"},
        {"star width", [] { CLog::Instance()->Printf("%*d|%-*s|", 6, 1, 3, "x"); },
         "     1|x  |\n"},
        {"percent", [] { CLog::Instance()->Printf("100%% done"); }, "100% done\n"},
        {"hex float", [] { CLog::Instance()->Printf("%a", 1.0); }, "0x1p+0\n"},
        {"chars", [] { CLog::Instance()->Printf("%c%c%c", 'a', 'b', 'c'); }, "abc\n"},
    };
    for (const Formatted &c : cases) {
        SCOPED_TRACE(c.name);
        // OnlyLine expects exactly one line, so the previous row's line has to go first.
        recording::ClearLines();
        c.print();
        EXPECT_EQ(recording::Visible(OnlyLine()), recording::Visible(c.expected));
    }
}

TEST_F(CLogTest, SpeakFailureFormatEndsInTwoLineFeeds)
{
    struct Case {
        int32_t rc;
        const char *expected;
    };
    // Both conversions show the same 32 bits: -2147201018 plus 4294967296 is 2147766278, which is
    // 0x80045006. INT32_MIN and INT32_MAX cover both sides of the sign bit.
    const std::vector<Case> cases = {
        {1, "Couldn't speak with voice, rc = 1 = 0x00000001.\n\n"},
        {-1, "Couldn't speak with voice, rc = -1 = 0xFFFFFFFF.\n\n"},
        {-2147201018, "Couldn't speak with voice, rc = -2147201018 = 0x80045006.\n\n"},
        {INT32_MIN, "Couldn't speak with voice, rc = -2147483648 = 0x80000000.\n\n"},
        {INT32_MAX, "Couldn't speak with voice, rc = 2147483647 = 0x7FFFFFFF.\n\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rc);
        recording::ClearLines();
        // %X takes an unsigned argument, hence the cast. The format has a line feed of its own and
        // Printf adds the second.
        CLog::Instance()->Printf("Couldn't speak with voice, rc = %d = 0x%08X.\n", c.rc,
                                 static_cast<unsigned>(c.rc));
        EXPECT_EQ(recording::Visible(OnlyLine()), recording::Visible(c.expected));
    }
}

TEST_F(CLogTest, TextIsCutAt1021CharactersBeforeTheLineFeed)
{
    // The lengths sit just below, on and above the limit, with 5000 far beyond it.
    for (const std::size_t length : {1020u, 1021u, 1022u, 1023u, 1024u, 5000u}) {
        SCOPED_TRACE(length);
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            text += static_cast<char>('a' + i % 26);  // a cut in the wrong place shows
        }
        // What must survive the cut. A text of 1020 gives a line of 1021 characters with its line
        // feed; from 1021 upwards each line has 1022.
        const std::string kept = text.substr(0, std::min<std::size_t>(length, 1021));

        // Through an argument and through the format itself.
        recording::ClearLines();
        CLog::Instance()->Printf("%s", text.c_str());
        std::string line = OnlyLine();
        EXPECT_EQ(line.size(), kept.size() + 1);
        // Compared as a bool, so a mismatch prints the short message and not two texts of about a
        // thousand characters.
        EXPECT_TRUE(line == kept + "\n")
            << "the line differs from the first " << kept.size() << " characters and a line feed";

        recording::ClearLines();
        // The text holds only the letters a to z, so it is valid as a format. The 0 is a surplus
        // argument, which C formatting ignores.
        CLog::Instance()->Printf(text.c_str(), 0);  // no directives in `text`
        line = OnlyLine();
        EXPECT_EQ(line.size(), kept.size() + 1);
        EXPECT_TRUE(line == kept + "\n");
    }
}

TEST_F(CLogTest, CutWorksWhenTheFormatOwnLineFeedFallsBeyondTheLimit)
{
    // 1021 characters followed by the format's own line feed: that one is cut.
    const std::string body(1021, 'x');
    // The expansion has 1022 characters, and the cut at 1021 removes exactly the last one, the
    // format's line feed. The line that arrives has 1022 again because Printf adds its own after
    // the cut; without the cut it would have 1023.
    CLog::Instance()->Printf("%s\n", body.c_str());
    const std::string line = OnlyLine();
    EXPECT_EQ(line.size(), 1022u);
    EXPECT_TRUE(line == body + "\n");
}

TEST_F(CLogTest, LineWithoutALogCallbackIsDropped)
{
    // A registration that stored a null log: the formatted line goes nowhere.
    ::testing::internal::CaptureStderr();
    // A null log breaks the precondition of SetCallbacks, which reports it on stderr. The capture
    // keeps that report out of the test output; PreconditionTest checks its wording.
    SetCallbacks(kCookie, nullptr, recording::ConnectCallback(), recording::KeyCallback());
    ::testing::internal::GetCapturedStderr();
    CLog::Instance()->Printf("Couldn't speak with voice, rc = %d = 0x%08X.\n", 1, 1u);
    EXPECT_TRUE(recording::Lines().empty());
}

TEST_F(CLogTest, InstanceIsOneObjectOnEveryThread)
{
    CLog *first = CLog::Instance();
    CLog *second = CLog::Instance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);

    // Sized before the threads start, so each thread writes to an element of its own and the
    // vector never reallocates under them; no lock is needed.
    std::vector<CLog *> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // The index is captured by value because the loop variable changes while the threads run.
        threads.emplace_back([&seen, i] { seen[i] = CLog::Instance(); });
    }
    // Joining first makes the threads' writes visible here, so the results may be read only after
    // this loop.
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i], first) << "thread " << i;
    }
}

}  // namespace
}  // namespace tolvane::testing

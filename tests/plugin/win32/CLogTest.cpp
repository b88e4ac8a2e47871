// CLog as cross-built for Windows, linked from the plug-in's own objects with
// a recording host log: the 1021-character cut and C99 formatting.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/CLog.h"
#include "tolvane/PhonePlugin.h"

namespace {

std::vector<std::string> g_lines;
std::vector<uint32_t> g_cookies;

int32_t TOLVANE_CALL RecordLog(uint32_t cookie, const char *text)
{
    g_lines.push_back(text);
    g_cookies.push_back(cookie);
    return 0;
}
int32_t TOLVANE_CALL Ignore(uint32_t, uint32_t, uint32_t)
{
    return 0;
}

class CLogOnWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetCallbacks(0x1234, &RecordLog, &Ignore, &Ignore);
        g_lines.clear();
        g_cookies.clear();
    }
};

TEST_F(CLogOnWindows, OneInstance)
{
    CLog *first = CLog::Instance();
    EXPECT_NE(nullptr, first);
    EXPECT_EQ(first, CLog::Instance());
}

TEST_F(CLogOnWindows, TextIsCutAfter1021Characters)
{
    for (std::size_t length : {0u, 1u, 1020u, 1021u, 1022u, 1023u, 5000u}) {
        SCOPED_TRACE(length);
        g_lines.clear();
        const std::string text(length, 'x');
        CLog::Instance()->Printf("%s", text.c_str());
        ASSERT_EQ(1u, g_lines.size());
        const std::size_t kept = length < 1021 ? length : 1021;
        EXPECT_EQ(std::string(kept, 'x') + "\n", g_lines[0]);
        EXPECT_EQ(0x1234u, g_cookies[0]);
    }
    // The cut counts formatted characters, not format characters.
    g_lines.clear();
    CLog::Instance()->Printf("%01030d", 7);
    ASSERT_EQ(1u, g_lines.size());
    EXPECT_EQ(std::string(1021, '0') + "\n", g_lines[0]);
}

TEST_F(CLogOnWindows, FormatsWithC99Rules)
{
    CLog::Instance()->Printf("Couldn't speak with voice, rc = %d = 0x%08X.\n",
                             static_cast<int32_t>(0x80004005u), 0x80004005u);
    CLog::Instance()->Printf("%d = 0x%08X", 1, 1u);
    CLog::Instance()->Printf("%zu %lld %hhd %jd", static_cast<std::size_t>(4000000000u),
                             static_cast<long long>(INT64_MIN), static_cast<signed char>(300),
                             static_cast<intmax_t>(-5));
    CLog::Instance()->Printf("%.3f|%5s|%-5s|%x|%%", 2.0 / 3.0, "ab", "cd", 255u);
    ASSERT_EQ(4u, g_lines.size());
    EXPECT_EQ("Couldn't speak with voice, rc = -2147467259 = 0x80004005.\n\n", g_lines[0]);
    EXPECT_EQ("1 = 0x00000001\n", g_lines[1]);
    EXPECT_EQ("4000000000 -9223372036854775808 44 -5\n", g_lines[2]);
    EXPECT_EQ("0.667|   ab|cd   |ff|%\n", g_lines[3]);
}

}  // namespace

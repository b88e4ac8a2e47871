// --since: dates, days and local times read in the viewer's zone (TZ),
// times ago from now, RFC 3339 times read with their offsets; in zones with
// and without daylight saving, across its changes.  And the times the
// table shows, in the viewer's zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "CallTime.h"
#include "Since.h"

namespace tolvane::calls {
namespace {

const char kBerlin[] = "CET-1CEST,M3.5.0,M10.5.0/3";
const char kTokyo[] = "JST-9";

class SinceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *zone = std::getenv("TZ");
        saved_ = zone != nullptr ? zone : "";
        hadZone_ = zone != nullptr;
        Zone(kBerlin);
    }
    static void Zone(const char *zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }
    void TearDown() override
    {
        if (hadZone_) {
            setenv("TZ", saved_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    std::string saved_;
    bool hadZone_ = false;
};

// 2026-03-29 12:00 CEST, the day the clocks went forward at 02:00 CET.
constexpr std::int64_t kNow = 1774778400;
// 2026-10-25 00:00 UTC: the clocks go back from 03:00 CEST to 02:00 CET
// at 01:00 UTC.
constexpr std::int64_t kFallBackDay = 1792886400;

TEST_F(SinceTest, Table)
{
    struct Case {
        const char *when;
        std::int64_t since;
    };
    const Case cases[] = {
        {"today", 1774738800},       // 2026-03-29 00:00 CET
        {"yesterday", 1774652400},   // 2026-03-28 00:00 CET
        {"2026-03-30", 1774821600},  // 00:00 CEST
        {"2026-01-01", 1767222000},
        {"2h", kNow - 7200},
        {"90m", kNow - 5400},
        {"1d12h", kNow - 129600},
        {"1w", kNow - 604800},
        {"30s", kNow - 30},
        {"0m", kNow},
        {"2026-03-29T10:00:00+02:00", 1774771200},
        {"2026-03-29T08:00:00Z", 1774771200},
        {"2026-03-29T08:00:00.250Z", 1774771200},
    };
    for (const Case &c : cases) {
        std::int64_t since = 0;
        std::string error;
        EXPECT_TRUE(ParseSince(c.when, kNow, since, error)) << c.when << ": " << error;
        EXPECT_EQ(since, c.since) << c.when;
    }
}

TEST_F(SinceTest, Refused)
{
    const char *wrong[] = {"",
                           "2",
                           "h",
                           "2x",
                           "h2",
                           "-2h",
                           "2h-",
                           "Today",
                           "2026-02-30",
                           "2026-13-01",
                           "26-03-29",
                           "2026-03-29T25:00:00Z",
                           "2026-03-29T10:00:00+2",
                           "2026-03-29 10",
                           "2026-03-29 10:00:",
                           "2026-03-29 24:00",
                           "2026-02-30 10:00",
                           "999999999999h",
                           "2026-03-29 "};
    for (const char *when : wrong) {
        std::int64_t since = 0;
        std::string error;
        EXPECT_FALSE(ParseSince(when, kNow, since, error)) << when;
        EXPECT_NE(error.find(std::string("not '") + when + "'"), std::string::npos) << error;
    }
}

TEST_F(SinceTest, ReadInTheViewersZone)
{
    struct Case {
        const char *zone;
        const char *when;
        std::int64_t since;
    };
    const Case cases[] = {
        {kBerlin, "2026-03-29 10:00", 1774771200},  // 08:00 UTC
        {kBerlin, "2026-03-29T10:00:30", 1774771230},
        {kBerlin, "2026-03-29 02:30", 1774747800},  // skipped: read as 02:30 CET, 03:30 CEST
        {kBerlin, "2026-10-25 02:30", kFallBackDay + 1800},  // shown twice: the first
        {kBerlin, "2026-10-25 03:00", kFallBackDay + 7200},
        {kTokyo, "2026-03-29 17:00", 1774771200},  // the same moment, seen in Tokyo
        {kTokyo, "2026-03-29", 1774710000},        // 2026-03-28 15:00 UTC
        {kTokyo, "today", 1774710000},             // at 19:00 there
        {kTokyo, "yesterday", 1774710000 - 86400},
        {kTokyo, "2026-03-29T10:00:00+02:00", 1774771200},  // an offset is its own
    };
    for (const Case &c : cases) {
        Zone(c.zone);
        std::int64_t since = 0;
        std::string error;
        EXPECT_TRUE(ParseSince(c.when, kNow, since, error)) << c.when << ": " << error;
        EXPECT_EQ(since, c.since) << c.zone << " " << c.when;
    }
}

TEST_F(SinceTest, ShownInTheViewersZone)
{
    struct Case {
        const char *zone;
        std::int64_t when;
        const char *shown;
    };
    const Case cases[] = {
        {kBerlin, 1774771200, "2026-03-29 10:00"},
        {kTokyo, 1774771200, "2026-03-29 17:00"},  // recorded in Berlin, seen in Tokyo
        {kBerlin, kFallBackDay - 3600, "2026-10-25 01:00"},
        // The hour the clocks go back, shown twice: each with its offset.
        {kBerlin, kFallBackDay, "2026-10-25 02:00 +02:00"},
        {kBerlin, kFallBackDay + 1800, "2026-10-25 02:30 +02:00"},
        {kBerlin, kFallBackDay + 3600, "2026-10-25 02:00 +01:00"},
        {kBerlin, kFallBackDay + 5400, "2026-10-25 02:30 +01:00"},
        {kBerlin, kFallBackDay + 7200, "2026-10-25 03:00"},
        {kTokyo, kFallBackDay + 1800, "2026-10-25 09:30"},
        {"UTC0", kFallBackDay + 1800, "2026-10-25 00:30"},
    };
    for (const Case &c : cases) {
        Zone(c.zone);
        EXPECT_EQ(calllog::LocalMinute(c.when), c.shown) << c.zone << " " << c.when;
    }
}

TEST_F(SinceTest, StampsCarryTheirOffset)
{
    EXPECT_EQ(calllog::Rfc3339(1774771200), "2026-03-29T10:00:00+02:00");
    EXPECT_EQ(calllog::Rfc3339(1767222000), "2026-01-01T00:00:00+01:00");
    std::int64_t read = 0;
    ASSERT_TRUE(calllog::ParseRfc3339(calllog::Rfc3339(kNow), read));
    EXPECT_EQ(read, kNow);
}

}  // namespace
}  // namespace tolvane::calls

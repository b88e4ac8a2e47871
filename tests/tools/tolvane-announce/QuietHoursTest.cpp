// Quiet hours over the local clock: ranges that cross midnight, the changes
// of daylight saving time (TZ=Europe/Berlin), and the quiet from outside
// (SIGUSR1 and SIGUSR2, sent for real).
#include <gtest/gtest.h>
#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "CallPolicy.h"
#include "QuietHours.h"
#include "QuietSignals.h"

namespace tolvane::announce {
namespace {

// The clock of Berlin for the test's length.
class QuietHoursInBerlin : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *tz = std::getenv("TZ");
        saved_ = tz != nullptr ? tz : "";
        hadTz_ = tz != nullptr;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    void TearDown() override
    {
        if (hadTz_) {
            setenv("TZ", saved_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::string saved_;
    bool hadTz_ = false;
};

// "2026-03-29 01:00" in UTC.
std::time_t Utc(const char *when)
{
    std::tm parts{};
    EXPECT_NE(strptime(when, "%Y-%m-%d %H:%M", &parts), nullptr) << when;
    return timegm(&parts);
}

QuietHours HoursOf(const char *text)
{
    QuietHours hours;
    QuietRange range;
    std::string error;
    EXPECT_TRUE(ParseQuietRange(text, range, error)) << error;
    hours.Add(range);
    return hours;
}

TEST(QuietHours, RangesAreReadOrRefused)
{
    struct Case {
        const char *text;
        int from;  // -1: refused
        int to;
    } const cases[] = {
        {"22:00-07:00", 1320, 420}, {"00:00-24:00", 0, 1440}, {"12:30-13:45", 750, 825},
        {"23:59-00:00", 1439, 0},   {"07:00-07:00", -1, 0},   {"24:00-07:00", -1, 0},
        {"22:00-24:01", -1, 0},     {"7:00-08:00", -1, 0},    {"22:60-07:00", -1, 0},
        {"22:00", -1, 0},           {"22:00-07:00x", -1, 0},  {"", -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        QuietRange range;
        std::string error;
        const bool read = ParseQuietRange(c.text, range, error);
        EXPECT_EQ(read, c.from >= 0);
        if (read) {
            EXPECT_EQ(range.from, c.from);
            EXPECT_EQ(range.to, c.to);
        } else {
            EXPECT_EQ(error.rfind("--quiet-hours ", 0), 0u) << error;
        }
    }
}

TEST_F(QuietHoursInBerlin, HoursFollowTheWallClockAcrossMidnightAndDaylightSavingTime)
{
    struct Case {
        const char *hours;
        const char *utc;
        bool quiet;
    } const cases[] = {
        // Winter (UTC+1): across midnight, the start in, the end out.
        {"22:00-07:00", "2026-01-15 20:59", false},
        {"22:00-07:00", "2026-01-15 21:00", true},
        {"22:00-07:00", "2026-01-15 23:30", true},
        {"22:00-07:00", "2026-01-16 05:59", true},
        {"22:00-07:00", "2026-01-16 06:00", false},
        // Summer (UTC+2): the same hours, two hours before UTC.
        {"22:00-07:00", "2026-07-15 19:59", false},
        {"22:00-07:00", "2026-07-15 20:00", true},
        {"22:00-07:00", "2026-07-16 04:59", true},
        {"22:00-07:00", "2026-07-16 05:00", false},
        // 29 March: 02:00 CET becomes 03:00 CEST at 01:00 UTC.
        {"02:30-03:30", "2026-03-29 00:59", false},
        {"02:30-03:30", "2026-03-29 01:00", true},
        {"02:30-03:30", "2026-03-29 01:29", true},
        {"02:30-03:30", "2026-03-29 01:30", false},
        // 25 October: 03:00 CEST becomes 02:00 CET at 01:00 UTC; 02:15
        // comes twice, and is quiet both times.
        {"02:00-02:30", "2026-10-25 00:15", true},
        {"02:00-02:30", "2026-10-25 00:45", false},
        {"02:00-02:30", "2026-10-25 01:15", true},
        {"02:00-02:30", "2026-10-25 01:30", false},
        {"00:00-24:00", "2026-10-25 01:30", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.hours) + " at " + c.utc + " UTC");
        EXPECT_EQ(HoursOf(c.hours).Contains(Utc(c.utc)), c.quiet);
    }
}

TEST_F(QuietHoursInBerlin, WokenInTheQuietHoursUntilTheyEndByTheWallClock)
{
    // Woken at 01:30 CET on the night the clocks go forward: the hours end
    // at 07:00 CEST, 05:00 UTC (not 06:00, as a fixed offset would have it).
    const QuietHours hours = HoursOf("22:00-07:00");
    EXPECT_EQ(hours.EndAfter(Utc("2026-03-29 00:30"), 0), Utc("2026-03-29 05:00"));
    EXPECT_EQ(hours.EndAfter(Utc("2026-03-29 12:00"), 0), Utc("2026-03-29 12:00"));
    EXPECT_EQ(HoursOf("00:00-24:00").EndAfter(Utc("2026-03-29 12:00"), 0), 0);

    Quiet quiet(hours);
    const std::time_t night = Utc("2026-03-29 00:30");
    EXPECT_EQ(quiet.Now(night), Quiet::State::kHours);
    quiet.WakeNow(night);
    EXPECT_EQ(quiet.Now(night), Quiet::State::kAwake);
    EXPECT_EQ(quiet.Now(Utc("2026-03-29 04:59")), Quiet::State::kAwake);
    EXPECT_EQ(quiet.Now(Utc("2026-03-29 21:00")), Quiet::State::kHours);  // 23:00 CEST
    quiet.QuietNow();
    EXPECT_EQ(quiet.Now(Utc("2026-03-29 12:00")), Quiet::State::kOutside);
    quiet.WakeNow(Utc("2026-03-29 12:00"));
    EXPECT_EQ(quiet.Now(Utc("2026-03-29 12:00")), Quiet::State::kAwake);
    EXPECT_EQ(quiet.Now(Utc("2026-03-29 21:00")), Quiet::State::kHours);
}

TEST(QuietSignals, TheLastSignalSentWins)
{
    // Each batch is sent to this thread at once (both signals waiting
    // together, as when a script sends them back to back), then taken as
    // the signal thread takes them, then handed to the desk as the driver
    // takes it; whether a call is spoken after the last batch.
    struct Case {
        std::vector<const char *> batches;  // '1' SIGUSR1, '2' SIGUSR2
        bool spoken;
    };
    const Case cases[] = {
        {{"1"}, false},
        {{"2"}, true},
        {{"1", "2"}, true},
        {{"2", "1"}, false},
        {{"1", "2", "1", "2"}, true},
        {{"21"}, false},  // the wake came first: the quiet stands
        {{"2", "21"}, false},
        {{"1", "2", "21"}, false},
        // Sent the other way round: the system keeps no order between them,
        // and the quiet stands rather than a call be spoken in it.
        {{"12"}, false},
    };
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGUSR2);
    sigset_t before;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &signals, &before), 0);
    const auto waiting = [] {
        sigset_t pending;
        sigemptyset(&pending);
        EXPECT_EQ(sigpending(&pending), 0);
        return sigismember(&pending, SIGUSR1) == 1 || sigismember(&pending, SIGUSR2) == 1;
    };
    for (const Case &c : cases) {
        std::string trace;
        for (const char *batch : c.batches) {
            trace += std::string(trace.empty() ? "" : ", ") + batch;
        }
        SCOPED_TRACE(trace);
        CallPolicy desk{CallPolicySettings{}};
        const std::time_t now = std::time(nullptr);
        for (const char *batch : c.batches) {
            for (const char *sig = batch; *sig != '\0'; ++sig) {
                ASSERT_EQ(pthread_kill(pthread_self(), *sig == '1' ? SIGUSR1 : SIGUSR2), 0);
            }
            while (waiting()) {
                RequestQuiet(WaitForQuietSignal());
            }
            desk.Take(TakeQuietRequest(), now);
        }
        RingingCall call;
        call.number = "201";
        desk.Decide(call, now, [](const std::string &) {});
        EXPECT_EQ(call.spoken, c.spoken);
    }
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &before, nullptr), 0);
}

}  // namespace
}  // namespace tolvane::announce

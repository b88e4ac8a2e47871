/*
 * Turns the recorded moments of a source's calls into a printed table of medians and worst cases,
 * and composes the sentence whose synthesis time serves as the floor. Each row picks the calls
 * that have the moments it needs, computes one figure per call and reduces these to a spread, so
 * rows of one table may rest on different numbers of calls. The INVITE section is printed only if
 * at least one call has its INVITE, event, first samples and engine time. Its floor then depends
 * on whether a trivial script's start was measured. Nothing is kept between calls of these
 * functions.
 */
#include "FirstSound.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace tolvane::bench {
namespace {

struct Spread {
    std::size_t count = 0;
    double median = 0;
    double worst = 0;
};

// Takes its values by copy because it sorts them. With no values all fields stay 0, and `count` is
// what tells that from a measured 0.
Spread Of(std::vector<double> values)
{
    Spread spread;
    spread.count = values.size();
    if (values.empty()) {
        return spread;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // An odd count has one middle value, an even one the mean of two: 1, 2, 9 gives 2, and 1, 2,
    // 4, 9 gives (2 + 4) / 2 = 3.
    spread.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    spread.worst = values.back();
    return spread;
}

// The figure `of` (ms) for every call that has what it needs.
Spread Each(const std::vector<FirstSound> &calls,
            const std::function<bool(const FirstSound &)> &has,
            const std::function<double(const FirstSound &)> &of)
{
    std::vector<double> values;
    for (const FirstSound &call : calls) {
        // `has` is asked first, so `of` may use a call's moments without checking for the 0 or -1
        // that marks one as missing.
        if (has(call)) {
            values.push_back(of(call));
        }
    }
    return Of(values);
}

// Nanoseconds to milliseconds: 1,500,000 ns apart gives 1.5. The result is negative when `to` is
// the earlier moment.
double Ms(int64_t from, int64_t to)
{
    return static_cast<double>(to - from) / 1e6;
}

void Row(const char *what, const Spread &spread)
{
    std::printf("  %-48s median %7.3f ms, worst %7.3f ms\n", what, spread.median, spread.worst);
}

}  // namespace

// A description wins over the number. Without one, a number of one to four bytes is spoken itself:
// "112" gives "Incoming call from 112,   ", while "5551234" gives just "Incoming call,   ".
std::string Sentence(const std::string &number, const std::string &description)
{
    if (!description.empty()) {
        return "Incoming call from " + description + ",   ";
    }
    if (!number.empty() && number.size() <= 4) {
        return "Incoming call from " + number + ",   ";
    }
    return "Incoming call,   ";
}

void PrintFirstSound(const std::string &name, const std::string &event,
                     const std::vector<FirstSound> &calls)
{
    // The three conditions build on one another, each adding one needed moment. Unseen moments are
    // 0, but a missing engine time is -1, hence the different test.
    const auto written = [](const FirstSound &c) { return c.event != 0 && c.written != 0; };
    const auto measured = [&](const FirstSound &c) { return written(c) && c.engine >= 0; };
    const auto invited = [&](const FirstSound &c) { return measured(c) && c.invite != 0; };
    std::printf("%s (%zu calls; the event: %s):\n", name.c_str(), calls.size(), event.c_str());
    Row("event read -> first utterance started (log)",
        Each(
            calls, [](const FirstSound &c) { return c.event != 0 && c.spoke != 0; },
            [](const FirstSound &c) { return Ms(c.event, c.spoke); }));
    Row("event read -> first samples written",
        Each(calls, written, [](const FirstSound &c) { return Ms(c.event, c.written); }));
    Row("  floor: libespeak-ng's first buffer",
        Each(calls, measured, [](const FirstSound &c) { return c.engine / 1e6; }));
    // The ratio is taken per call and its median afterwards, which is not the ratio of the two
    // medians above. A call with 30 ms to its first samples and a 10 ms engine time counts as 3.
    const Spread eventRatio = Each(calls, measured, [](const FirstSound &c) {
        return Ms(c.event, c.written) / (c.engine / 1e6);
    });
    std::printf("  %-48s median %7.2f x,  worst %7.2f x\n", "  ratio to the floor",
                eventRatio.median, eventRatio.worst);
    const Spread inviteToEvent =
        Each(calls, invited, [](const FirstSound &c) { return Ms(c.invite, c.event); });
    if (inviteToEvent.count == 0) {
        std::printf("  (no INVITE figures: the INVITEs were not captured)\n");
    } else {
        Row("INVITE -> first samples written",
            Each(calls, invited, [](const FirstSound &c) { return Ms(c.invite, c.written); }));
        // A phone that starts a program per event (Twinkle) has for its floor
        // a trivial program's start; the hook's run is then part of the
        // figure, not of the floor.
        const std::function<bool(const FirstSound &)> scripted = [&](const FirstSound &c) {
            return invited(c) && c.scriptStart >= 0;
        };
        // One call with a script time switches the whole section to the script floor; calls
        // without that time then drop out of the floor and ratio rows.
        const bool byScript = std::any_of(calls.begin(), calls.end(), scripted);
        const std::function<bool(const FirstSound &)> has = byScript ? scripted : invited;
        // The two lambdas have different types, so one is wrapped explicitly to give the
        // conditional a common type.
        const std::function<double(const FirstSound &)> floorOf =
            byScript ? std::function<double(const FirstSound &)>(
                           [](const FirstSound &c) { return c.scriptStart / 1e6 + c.engine / 1e6; })
                     : [](const FirstSound &c) { return Ms(c.invite, c.event) + c.engine / 1e6; };
        if (byScript) {
            Row("  floor: INVITE -> trivial script + 1st buffer", Each(calls, has, floorOf));
            Row("    of which INVITE -> trivial script started",
                Each(calls, has, [](const FirstSound &c) { return c.scriptStart / 1e6; }));
            Row("    INVITE -> event read (the hook's run in it)", inviteToEvent);
            // With 12 ms from INVITE to event and 5 ms for the script, the hook accounts for 7 ms.
            // The script time comes from another call, so a single difference can be negative.
            Row("    the hook: event read - trivial script",
                Each(calls, has, [](const FirstSound &c) {
                    return Ms(c.invite, c.event) - c.scriptStart / 1e6;
                }));
        } else {
            Row("  floor: INVITE -> event read + first buffer", Each(calls, has, floorOf));
            Row("    of which INVITE -> event read", inviteToEvent);
        }
        // Uses the same calls and floor as the rows above: 30 ms from INVITE to first samples over
        // a floor of 5 + 10 ms gives 2.
        const Spread ratio = Each(
            calls, has, [&](const FirstSound &c) { return Ms(c.invite, c.written) / floorOf(c); });
        std::printf("  %-48s median %7.2f x,  worst %7.2f x\n", "  ratio to the floor",
                    ratio.median, ratio.worst);
        const auto published = [&](const FirstSound &c) { return invited(c) && c.published != 0; };
        if (std::any_of(calls.begin(), calls.end(), published)) {
            Row("INVITE -> ringing event on the MQTT broker",
                Each(calls, published,
                     [](const FirstSound &c) { return Ms(c.invite, c.published); }));
            Row("  event read -> on the broker", Each(calls, published, [](const FirstSound &c) {
                    return Ms(c.event, c.published);
                }));
        }
    }
    // Independent of the INVITE figures; a CPU time of 0 counts as measured, and only a negative
    // one is left out.
    const Spread cpu = Each(
        calls, [](const FirstSound &c) { return c.cpu >= 0; },
        [](const FirstSound &c) { return c.cpu; });
    if (cpu.count > 0) {
        std::printf("  %-48s median %7.3f ms, worst %7.3f ms\n",
                    "CPU time of the announcer per call", cpu.median, cpu.worst);
    }
    std::fflush(stdout);
}

}  // namespace tolvane::bench

// The call policy's decision for one call: the label of its line and what
// the lookup answers for it, whether it is blocked (the block file, withheld
// numbers), whether it rings through the quiet hours and is spoken, and the
// line that says why; then the same call decided again as the quiet and the
// block file change while it rings.  Against a real block file, watched.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BlockList.h"
#include "CallPolicy.h"
#include "TempFolder.h"
#include "Waiting.h"
#include "WatchedAddressBook.h"

namespace tolvane::announce {
namespace {

constexpr char kBlockFile[] =
    "# callers never heard\n"
    "+49 30 1234567\n"
    "0900*   # premium lines\n"
    "spam\n";

// "2026-01-15 22:00" on this machine's own clock: the quiet hours are read
// in local time, whatever the zone.  Mid-January, far from any zone's change
// of daylight saving time.
std::time_t Local(const char *when)
{
    std::tm parts{};
    EXPECT_NE(strptime(when, "%Y-%m-%d %H:%M", &parts), nullptr) << when;
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

// Every line the policy shows, one after the other.
struct Shown {
    std::vector<std::string> lines;
    void operator()(const std::string &line) { lines.push_back(line); }
    std::string Text() const
    {
        std::string text;
        for (const std::string &line : lines) {
            text += (text.empty() ? "" : "\n") + line;
        }
        return text;
    }
};

class CallPolicyAndBlockFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.Made());
        blockPath_ = folder_.Write("blocked.txt", kBlockFile);
        block_ = std::make_unique<contacts::WatchedAddressBook>(blockPath_,
                                                                contacts::BlockListFormat(), "DE");
        std::string error;
        ASSERT_TRUE(block_->Load(error)) << error;
    }

    CallPolicySettings Settings(bool blockWithheld) const
    {
        CallPolicySettings settings;
        std::string error;
        EXPECT_TRUE(settings.labels.Add("sip:alice@example.com=Support", error)) << error;
        EXPECT_TRUE(settings.labels.Add("home=Home", error)) << error;
        QuietRange night;
        EXPECT_TRUE(ParseQuietRange("22:00-07:00", night, error)) << error;
        settings.hours.Add(night);
        settings.ringThrough = {"Família", "straße"};
        settings.block = block_.get();
        settings.blockWithheld = blockWithheld;
        return settings;
    }

    // Replaces the block file as an editor does (written aside, renamed
    // over) and waits until the watch has read it again.
    void RewriteBlockFile(const std::string &text, const std::string &number, bool blocks)
    {
        const std::string aside = folder_.Write("blocked.txt.new", text);
        ASSERT_EQ(std::rename(aside.c_str(), blockPath_.c_str()), 0);
        ASSERT_TRUE(testing::WaitUntil(
            [&] { return (block_->Book()->Find(std::string(), number) != nullptr) == blocks; },
            std::chrono::seconds(10)))
            << "the block file was not read again";
    }

    test::TempFolder folder_{"policy"};
    std::string blockPath_;
    std::unique_ptr<contacts::WatchedAddressBook> block_;
};

// What the policy decided of a call.
enum class Decision {
    kSpoken,
    kRingsThrough,  // spoken, in the quiet too: a card's category rings through
    kQuiet,         // not spoken: the quiet hours
    kBlocked,       // never spoken
};

TEST_F(CallPolicyAndBlockFile, EachCallIsLabelledBlockedQuietOrRungThrough)
{
    // The policy: lines sip:alice@example.com (any port) = Support and the
    // profile home = Home; quiet 22:00-07:00; "Família" and "straße" ring
    // through; the block file above; --block-withheld in some rows.
    struct Case {
        const char *when;    // local time
        const char *number;  // as the caller was resolved; after a "-", withheld
        const char *line;
        const char *description;
        const char *categories;  // the card's, between commas
        bool blockWithheld;
        // The call's label, what the lookup answers for it ("" for none),
        // its number after ("" as it came), the decision, and the line shown
        // after "baresip call c1: " ("" for none).
        const char *label;
        const char *said;
        const char *numberAfter;
        Decision decision;
        const char *shown;
    };
    using D = Decision;
    const char *const kQuiet = "in the quiet hours 22:00-07:00, shown, not announced";
    const char *const kThrough = "in the quiet hours 22:00-07:00, rings through (--ring-through)";
    const char *const kLineTwo = "blocked by blocked.txt, line 2 (+49 30 1234567), not announced";
    const char *const kPremium = "blocked by blocked.txt, line 3 (0900*), not announced";
    const char *const kWithheld = "blocked (withheld, --block-withheld), not announced";
    const Case cases[] = {
        // The quiet hours cross midnight: the start is quiet, the end is not.
        {"2026-01-15 21:59", "+49301234568", "", "", "", false, "", "", "", D::kSpoken, ""},
        {"2026-01-15 22:00", "+49301234568", "", "", "", false, "", "", "", D::kQuiet, kQuiet},
        {"2026-01-16 00:00", "+49301234568", "", "", "", false, "", "", "", D::kQuiet, kQuiet},
        {"2026-01-16 06:59", "+49301234568", "", "", "", false, "", "", "", D::kQuiet, kQuiet},
        {"2026-01-16 07:00", "+49301234568", "", "", "", false, "", "", "", D::kSpoken, ""},
        // A card's category rings through whatever its case, letters beyond
        // ASCII included; one that differs in more than case does not.
        {"2026-01-15 23:30", "201", "", "Mum", "FAMÍLIA", false, "", "", "", D::kRingsThrough,
         kThrough},
        {"2026-01-15 23:30", "201", "", "Mum", "work,família", false, "", "", "", D::kRingsThrough,
         kThrough},
        {"2026-01-15 23:30", "201", "", "Kim", "STRAẞE", false, "", "", "", D::kRingsThrough,
         kThrough},
        {"2026-01-15 23:30", "201", "", "Mum", "Familia", false, "", "", "", D::kQuiet, kQuiet},
        {"2026-01-15 23:30", "201", "", "Mum", "Família Silva", false, "", "", "", D::kQuiet,
         kQuiet},
        {"2026-01-15 12:00", "201", "", "Mum", "família", false, "", "", "", D::kRingsThrough, ""},
        // The block file: a number in any form, a prefix, a SIP user.  A
        // blocked call is never spoken, in the quiet or not, and never rings
        // through.
        {"2026-01-15 12:00", "030 1234567", "", "", "", false, "", "", "", D::kBlocked, kLineTwo},
        {"2026-01-15 12:00", "+49301234567", "", "", "", false, "", "", "", D::kBlocked, kLineTwo},
        {"2026-01-15 23:30", "+49 30 1234567", "", "Mum", "família", false, "", "", "", D::kBlocked,
         kLineTwo},
        {"2026-01-15 12:00", "0900555123", "", "", "", false, "", "", "", D::kBlocked, kPremium},
        {"2026-01-15 12:00", "+49900555123", "", "", "", false, "", "", "", D::kBlocked, kPremium},
        {"2026-01-15 12:00", "0901555123", "", "", "", false, "", "", "", D::kSpoken, ""},
        {"2026-01-15 12:00", "spam", "", "", "", false, "", "", "", D::kBlocked,
         "blocked by blocked.txt, line 4 (spam), not announced"},
        {"2026-01-15 12:00", "spammer", "", "", "", false, "", "", "", D::kSpoken, ""},
        // Withheld numbers: announced as unknown callers unless
        // --block-withheld, which blocks no number.
        {"2026-01-15 12:00", "-anonymous", "", "", "", false, "", "", "", D::kSpoken, ""},
        {"2026-01-15 12:00", "-anonymous", "", "", "", true, "", "", "", D::kBlocked, kWithheld},
        {"2026-01-15 12:00", "-", "", "", "", true, "", "", "", D::kBlocked, kWithheld},
        {"2026-01-15 23:30", "-", "", "", "", false, "", "", "", D::kQuiet, kQuiet},
        {"2026-01-15 12:00", "+49301234568", "", "", "", true, "", "", "", D::kSpoken, ""},
        // Labels by line: an address with or without its port, a profile's
        // name; the label travels in what the lookup answers.
        {"2026-01-15 12:00", "+49301234568", "sip:alice@example.com", "Bob", "", false, "Support",
         "Bob, for Support", "", D::kSpoken, "for Support"},
        {"2026-01-15 12:00", "+49301234568", "sip:alice@example.com:5070", "Bob", "", false,
         "Support", "Bob, for Support", "", D::kSpoken, "for Support"},
        {"2026-01-15 12:00", "+49301234568", "sip:bob@example.com", "Bob", "", false, "", "", "",
         D::kSpoken, ""},
        {"2026-01-15 12:00", "201", "home", "", "", false, "Home", "201, for Home", "", D::kSpoken,
         "for Home"},
        {"2026-01-15 12:00", "+49301234568", "home", "", "", false, "Home",
         "an unknown caller, for Home", "", D::kSpoken, "for Home"},
        {"2026-01-15 12:00", "-anonymous", "home", "", "", false, "Home",
         "an unknown caller, for Home", "", D::kSpoken, "for Home"},
        {"2026-01-15 12:00", "-", "home", "", "", false, "Home", "an unknown caller, for Home",
         "anonymous", D::kSpoken, "for Home"},
        // What is shown of a labelled call says all that applies, in order.
        {"2026-01-15 23:30", "201", "home", "Mum", "", false, "Home", "Mum, for Home", "",
         D::kQuiet, "for Home; in the quiet hours 22:00-07:00, shown, not announced"},
        {"2026-01-15 23:30", "201", "home", "Mum", "Família", false, "Home", "Mum, for Home", "",
         D::kRingsThrough,
         "for Home; in the quiet hours 22:00-07:00, rings through (--ring-through)"},
        {"2026-01-15 23:30", "0900555123", "home", "", "", false, "Home",
         "an unknown caller, for Home", "", D::kBlocked,
         "for Home; blocked by blocked.txt, line 3 (0900*), not announced"},
        {"2026-01-15 12:00", "-", "sip:alice@example.com", "", "", true, "Support",
         "an unknown caller, for Support", "anonymous", D::kBlocked,
         "for Support; blocked (withheld, --block-withheld), not announced"},
    };
    for (const Case &c : cases) {
        const bool withheld = c.number[0] == '-';
        SCOPED_TRACE(std::string(c.when) + ", " + c.number + " on \"" + c.line + "\" [" +
                     c.categories + "]" + (c.blockWithheld ? ", --block-withheld" : ""));
        CallPolicy policy(Settings(c.blockWithheld));
        IncomingCall incoming;
        incoming.id = "c1";
        incoming.line = c.line;
        RingingCall call;
        call.source = "baresip";
        call.id = "c1";
        call.number = c.number + (withheld ? 1 : 0);
        call.withheld = withheld;
        call.line = c.line;
        call.description = c.description;
        std::istringstream categories(c.categories);
        for (std::string category; std::getline(categories, category, ',');) {
            call.categories.push_back(category);
        }
        const std::string numberBefore = call.number;
        Shown shown;
        policy.Apply("baresip", incoming, call, Local(c.when), std::ref(shown));
        EXPECT_EQ(call.label, c.label);
        EXPECT_EQ(call.said, c.said);
        EXPECT_EQ(call.number, *c.numberAfter == '\0' ? numberBefore : c.numberAfter);
        EXPECT_EQ(call.blocked, c.decision == D::kBlocked);
        EXPECT_EQ(call.ringsThrough, c.decision == D::kRingsThrough);
        EXPECT_EQ(call.spoken, c.decision == D::kSpoken || c.decision == D::kRingsThrough);
        EXPECT_EQ(shown.Text(), *c.shown == '\0' ? "" : std::string("baresip call c1: ") + c.shown);
    }
}

TEST_F(CallPolicyAndBlockFile, ARingingCallIsDecidedAgainAsTheQuietAndTheBlockFileChange)
{
    CallPolicy policy(Settings(false));
    IncomingCall incoming;
    incoming.id = "c1";
    RingingCall call;
    call.source = "baresip";
    call.id = "c1";
    call.number = "+49301234568";
    const std::time_t day = Local("2026-01-15 12:00");
    const std::time_t night = Local("2026-01-15 23:00");
    Shown shown;
    policy.Apply("baresip", incoming, call, day, std::ref(shown));
    ASSERT_TRUE(call.spoken);

    // Quieted from outside and woken: nothing to show, the ring says it.
    EXPECT_NE(policy.Take(QuietRequest::kQuiet, day), "");
    policy.Decide(call, day, std::ref(shown));
    EXPECT_FALSE(call.spoken);
    EXPECT_NE(policy.Take(QuietRequest::kWake, day), "");
    policy.Decide(call, day, std::ref(shown));
    EXPECT_TRUE(call.spoken);
    EXPECT_EQ(shown.Text(), "");

    // Its number is added to the block file while it rings, then taken out.
    block_->Watch([](const std::string &) {});
    const std::string added = std::string(kBlockFile) + "030 1234568\n";
    RewriteBlockFile(added, call.number, true);
    policy.Decide(call, day, std::ref(shown));
    EXPECT_TRUE(call.blocked);
    EXPECT_FALSE(call.spoken);
    policy.Decide(call, day, std::ref(shown));  // no change: nothing more shown
    RewriteBlockFile(kBlockFile, call.number, false);
    policy.Decide(call, day, std::ref(shown));
    EXPECT_FALSE(call.blocked);
    EXPECT_TRUE(call.spoken);

    // The same at night: let through, but not spoken.
    RewriteBlockFile(added, call.number, true);
    policy.Decide(call, night, std::ref(shown));
    EXPECT_TRUE(call.blocked);
    RewriteBlockFile(kBlockFile, call.number, false);
    policy.Decide(call, night, std::ref(shown));
    EXPECT_FALSE(call.blocked);
    EXPECT_FALSE(call.spoken);
    block_->Stop();

    const std::string blockedLine =
        "baresip call c1: blocked by blocked.txt, line 5 (030 1234568), not announced";
    EXPECT_EQ(shown.Text(), blockedLine + "\n" + "baresip call c1: no longer blocked, announced\n" +
                                blockedLine + "\n" +
                                "baresip call c1: no longer blocked; in the quiet hours "
                                "22:00-07:00, shown, not announced");
}

}  // namespace
}  // namespace tolvane::announce

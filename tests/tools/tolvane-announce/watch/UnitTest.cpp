// The parts of the watch source that need no server: the dialog-info reader,
// the per-extension dialog rules and their bound, the waits between failed
// attempts and the credentials file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Backoff.h"
#include "Credentials.h"
#include "DialogInfo.h"
#include "DialogTracker.h"
#include "WatchSource.h"

namespace tolvane::announce::watch {
namespace {

// Tests the watch source's parts in memory, apart from one temporary credentials file. Document
// and DialogXml build a NOTIFY body, ReadDialogInfo turns it into a DialogInfo, and DialogTracker
// compares that with the dialogs it knows and reports the changes. Play runs a list of such
// documents through one tracker, which keeps its state from step to step, and Describe makes the
// changes comparable as strings. Backoff, Credentials and CheckWatchUri are checked on their own.
const char kHead[] =
    "<?xml version=\"1.0\"?>\n"
    "<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"%s\" state=\"%s\" "
    "entity=\"sip:200@127.0.0.1\">\n";

// Only the head goes through the fixed buffer, where snprintf fills in version and state in that
// order and would cut anything past 255 characters. The dialogs are appended afterwards, so they
// can be as large as a test needs.
std::string Document(const char *version, const char *state, const std::string &dialogs)
{
    char head[256];
    std::snprintf(head, sizeof head, kHead, version, state);
    return head + dialogs + "</dialog-info>\n";
}

// An empty direction leaves the attribute out, an empty remote leaves out the whole remote
// element, and an empty display leaves out its attribute. Values are inserted as they are, so a
// caller must write "&amp;" for an ampersand. The local identity has a display name of its own,
// and the remote one is wrapped in white space, so a reader that picks the wrong element or does
// not trim is caught.
std::string DialogXml(const std::string &id, const std::string &direction, const std::string &state,
                      const std::string &remote = "sip:100@127.0.0.1",
                      const std::string &display = "")
{
    std::string xml = "<dialog id=\"" + id + "\" call-id=\"c-" + id + "\"";
    if (!direction.empty()) {
        xml += " direction=\"" + direction + "\"";
    }
    xml += "><state>" + state + "</state>";
    xml += "<local><identity display=\"Desk\">sip:200@127.0.0.1</identity></local>";
    if (!remote.empty()) {
        xml += "<remote><identity" + (display.empty() ? "" : " display=\"" + display + "\"") +
               ">\n  " + remote + "\n</identity><target uri=\"sip:100@127.0.0.1:5070\"/></remote>";
    }
    return xml + "</dialog>\n";
}

// ---------------------------------------------------------------------------
// The reader

TEST(DialogInfo, ReadsEveryDialog)
{
    // The dialog inside x:extra is not a direct child of the root. It has no state either, so
    // reading it as a dialog would refuse the whole document rather than just add a fourth entry.
    const std::string body =
        Document("7", "full",
                 DialogXml("d1", "recipient", "early", "sip:100@127.0.0.1", "Alice &amp; Co") +
                     DialogXml("d2", "initiator", "confirmed", "sip:300@127.0.0.1") +
                     "<x:extra xmlns:x=\"urn:example\"><dialog id=\"no\"/></x:extra>" +
                     DialogXml("d3", "", "terminated", ""));
    DialogInfo info;
    std::string error;
    ASSERT_TRUE(ReadDialogInfo(body, info, error)) << error;
    EXPECT_EQ(info.version, 7u);
    EXPECT_TRUE(info.full);
    EXPECT_EQ(info.entity, "sip:200@127.0.0.1");
    // Must stop the test on a mismatch, because the lines below index the three dialogs.
    ASSERT_EQ(info.dialogs.size(), 3u);
    EXPECT_EQ(info.dialogs[0].id, "d1");
    EXPECT_EQ(info.dialogs[0].direction, "recipient");
    EXPECT_EQ(info.dialogs[0].state, "early");
    // The remote identity, not the local one, trimmed; the display decoded.
    EXPECT_EQ(info.dialogs[0].remoteIdentity, "sip:100@127.0.0.1");
    EXPECT_TRUE(info.dialogs[0].hasRemoteDisplay);
    EXPECT_EQ(info.dialogs[0].remoteDisplay, "Alice & Co");
    EXPECT_EQ(info.dialogs[1].direction, "initiator");
    EXPECT_FALSE(info.dialogs[1].hasRemoteDisplay);
    EXPECT_EQ(info.dialogs[2].remoteIdentity, "");
    EXPECT_EQ(info.dialogs[2].state, "terminated");
}

TEST(DialogInfo, PartialAndEmpty)
{
    DialogInfo info;
    std::string error;
    ASSERT_TRUE(ReadDialogInfo(Document("0", "partial", ""), info, error)) << error;
    EXPECT_FALSE(info.full);
    EXPECT_TRUE(info.dialogs.empty());
    // Without the namespace too, as some servers send it.
    ASSERT_TRUE(
        ReadDialogInfo("<dialog-info version=\"2\" state=\"full\"><dialog id=\"a\">"
                       "<state>early</state></dialog></dialog-info>",
                       info, error))
        << error;
    // The entity attribute is missing as well, and the document is still read.
    EXPECT_EQ(info.dialogs.size(), 1u);
}

struct BadCase {
    const char *what;
    std::string body;
    const char *reason;  // a part of the error
};

TEST(DialogInfo, RefusesBadBodies)
{
    std::string many;
    // The "<=" makes one dialog more than the limit, 257 for a limit of 256.
    for (std::size_t i = 0; i <= kDialogLimit; ++i) {
        many += "<dialog id=\"d" + std::to_string(i) + "\"><state>early</state></dialog>";
    }
    // Well-formed XML whose comment alone is as long as the limit, so the size is the only ground
    // for refusing it.
    std::string huge = Document("1", "full", "<!--" + std::string(kDialogInfoLimit, 'x') + "-->");
    // Each body breaks one rule, and the reason is matched by a part of its text. The first 120
    // characters of the document end within the root's entity attribute, so that case stops before
    // any dialog. The two with a document type are refused even though the root after it is valid
    // and uses no entity.
    const BadCase cases[] = {
        {"empty", "", "not well-formed"},
        {"not XML", "hello", "not well-formed"},
        {"cut short", Document("1", "full", DialogXml("d1", "recipient", "early")).substr(0, 120),
         "not well-formed"},
        {"unclosed", "<dialog-info version=\"1\" state=\"full\"><dialog id=\"a\">", "not well"},
        {"other root", "<presence version=\"1\" state=\"full\"/>", "not a dialog-info document"},
        {"other namespace", "<dialog-info xmlns=\"urn:x\" version=\"1\" state=\"full\"/>",
         "not a dialog-info document"},
        {"no version", "<dialog-info state=\"full\"/>", "version"},
        {"bad version", "<dialog-info version=\"-1\" state=\"full\"/>", "version"},
        {"huge version", "<dialog-info version=\"99999999999999999999999\" state=\"full\"/>",
         "version"},
        {"no state", "<dialog-info version=\"1\"/>", "neither full nor partial"},
        {"dialog without id", Document("1", "full", "<dialog><state>early</state></dialog>"),
         "without an id"},
        {"dialog without state", Document("1", "full", "<dialog id=\"d1\"/>"), "without a state"},
        {"too many dialogs", Document("1", "full", many), "more than 256 dialogs"},
        {"oversize", huge, "over the limit"},
        {"document type",
         "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]>"
         "<dialog-info version=\"1\" state=\"full\"/>",
         "document type"},
        {"external entity",
         "<!DOCTYPE d SYSTEM \"file:///etc/passwd\"><dialog-info version=\"1\" state=\"full\"/>",
         "document type"},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.what);
        DialogInfo info;
        // A value that a refused read has to overwrite: the checks below expect version 0 and no
        // dialogs, so a caller is not left with parts of an earlier document.
        info.version = 5;
        std::string error;
        EXPECT_FALSE(ReadDialogInfo(c.body, info, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_TRUE(info.dialogs.empty());
        EXPECT_EQ(info.version, 0u);
    }
}

// ---------------------------------------------------------------------------
// The dialog rules

struct Step {
    const char *version;
    const char *state;  // full or partial
    std::string dialogs;
    // What Apply returns. It is false for a document whose version is not newer than the last one
    // applied, and such a step expects no changes.
    bool applied;
    // The strings are those made by Describe, in the order reported; a ring also carries the
    // remote identity.
    std::vector<std::string> changes;  // "rings d1", "ends d1", "other d1 confirmed"
};

// Keeps the order of the changes, so the tests also fix the order in which the tracker reports
// them. A ring is given with who calls, the kinds "other" and "forgets" with the dialog's state,
// and an end with the id alone.
std::vector<std::string> Describe(const std::vector<DialogChange> &changes)
{
    std::vector<std::string> out;
    for (const DialogChange &change : changes) {
        switch (change.kind) {
            case DialogChange::Kind::kRings:
                out.push_back("rings " + change.dialogId + " " + change.remoteIdentity);
                break;
            case DialogChange::Kind::kEnds:
                out.push_back("ends " + change.dialogId);
                break;
            case DialogChange::Kind::kOther:
                out.push_back("other " + change.dialogId + " " + change.state);
                break;
            case DialogChange::Kind::kForgotten:
                out.push_back("forgets " + change.dialogId + " " + change.state);
                break;
        }
    }
    return out;
}

// Each step passes through the real reader, so the tracker sees what a server's document would
// give it. The tracker belongs to the caller and keeps its version and dialogs, so a later Play on
// it continues where the last one ended; step numbers in the trace start at 1 again.
void Play(DialogTracker &tracker, const std::vector<Step> &steps)
{
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i + 1));
        const Step &step = steps[i];
        DialogInfo info;
        std::string error;
        // A failed ASSERT returns from Play only: the remaining steps are skipped, but the calling
        // test goes on.
        ASSERT_TRUE(ReadDialogInfo(Document(step.version, step.state, step.dialogs), info, error))
            << error;
        std::vector<DialogChange> changes;
        EXPECT_EQ(tracker.Apply(info, changes), step.applied);
        EXPECT_EQ(Describe(changes), step.changes);
    }
}

// Follows one call from ringing to gone. The answer at version 2 ends the ring, so the termination
// at version 4 is reported as another state and not as a second end. Versions 5 and 6 are new and
// therefore applied, yet report nothing, since the dialog was already terminated and then merely
// disappears.
TEST(DialogTracker, RingsOnceEndsOnce)
{
    const std::string early = DialogXml("d1", "recipient", "early");
    const std::string confirmed = DialogXml("d1", "recipient", "confirmed");
    const std::string terminated = DialogXml("d1", "recipient", "terminated");
    DialogTracker tracker;
    Play(tracker, {
                      {"0", "full", "", true, {}},
                      {"1", "full", early, true, {"rings d1 sip:100@127.0.0.1"}},
                      // Resent and reordered over UDP: 1, 1, 2, 1, 2.
                      {"1", "full", early, false, {}},
                      {"2", "full", confirmed, true, {"ends d1"}},
                      {"1", "full", early, false, {}},
                      {"2", "full", confirmed, false, {}},
                      // Repeated while it lasts: nothing new.
                      {"3", "full", confirmed, true, {}},
                      {"4", "full", terminated, true, {"other d1 terminated"}},
                      {"5", "full", terminated, true, {}},
                      {"6", "full", "", true, {}},
                  });
}

TEST(DialogTracker, SeveralDialogsAndDirections)
{
    DialogTracker tracker;
    // A dialog first seen as terminated, like "old", reports nothing. "a" is only trying at
    // version 2 and rings once it is early at version 3. At version 4 the changes of listed
    // dialogs come first, then the end of "b", which the full document leaves out. "e" has no
    // direction and is treated as an incoming call.
    Play(tracker,
         {
             // The desk's own outgoing call is left out, in every state.
             {"1",
              "full",
              DialogXml("out", "initiator", "early") + DialogXml("old", "recipient", "terminated"),
              true,
              {}},
             {"2",
              "full",
              DialogXml("out", "initiator", "confirmed") + DialogXml("a", "recipient", "trying") +
                  DialogXml("b", "recipient", "early", "sip:300@h"),
              true,
              {"other a trying", "rings b sip:300@h"}},
             {"3",
              "full",
              DialogXml("a", "recipient", "early", "sip:400@h") +
                  DialogXml("b", "recipient", "early", "sip:300@h"),
              true,
              {"rings a sip:400@h"}},
             // b gone from a full document: it no longer rings.
             {"4", "full", DialogXml("a", "recipient", "terminated"), true, {"ends a", "ends b"}},
             // A partial document changes only what it lists.
             {"5",
              "partial",
              DialogXml("c", "recipient", "early"),
              true,
              {"rings c sip:100@127.0.0.1"}},
             {"6", "partial", DialogXml("e", "", "early"), true, {"rings e sip:100@127.0.0.1"}},
             {"7", "partial", DialogXml("c", "recipient", "terminated"), true, {"ends c"}},
         });
    // Version 7 was partial and did not list "e", so it goes on ringing.
    EXPECT_TRUE(tracker.Ringing("e"));
    EXPECT_FALSE(tracker.Ringing("c"));
}

TEST(DialogTracker, NewSubscriptionStartsItsVersionsAfresh)
{
    DialogTracker tracker;
    Play(tracker, {{"9",
                    "full",
                    DialogXml("d1", "recipient", "early"),
                    true,
                    {"rings d1 sip:100@127.0.0.1"}}});
    // The server restarted: its versions start at 0 again, and the call that
    // still rings is not rung twice.
    tracker.Resubscribed();
    // After version 9, a version 0 would be taken for an old document if Resubscribed had not
    // cleared the count. The dialogs are kept, so d1 reports no second ring, and its end is still
    // noticed when version 1 leaves it out.
    Play(tracker, {{"0", "full", DialogXml("d1", "recipient", "early"), true, {}},
                   {"1", "full", "", true, {"ends d1"}}});
    Play(tracker, {{"2",
                    "full",
                    DialogXml("d2", "recipient", "early"),
                    true,
                    {"rings d2 sip:100@127.0.0.1"}}});
    // Forget drops the dialogs as well as the version and returns an end for the one that rings,
    // so a caller can stop announcing it. That is why the same d2 at version 0 rings anew below,
    // unlike d1 after Resubscribed.
    const std::vector<DialogChange> forgotten = tracker.Forget();
    EXPECT_EQ(Describe(forgotten), std::vector<std::string>{"ends d2"});
    EXPECT_FALSE(tracker.Ringing("d2"));
    Play(tracker, {{"0",
                    "full",
                    DialogXml("d2", "recipient", "early"),
                    true,
                    {"rings d2 sip:100@127.0.0.1"}}});
}

TEST(DialogTracker, KnowsAtMostItsLimitForgettingTheOldest)
{
    // A limit of 3 keeps the steps short. After version 4 the tracker knows b, c and d. Version 6
    // lists e and b, so c gives way although b is older, which leaves b, d and e. Version 7
    // replaces all three: b and e were ringing and end, while d was confirmed and goes without a
    // report.
    DialogTracker tracker(3);
    Play(
        tracker,
        {
            {"1",
             "partial",
             DialogXml("a", "recipient", "early"),
             true,
             {"rings a sip:100@127.0.0.1"}},
            {"2", "partial", DialogXml("b", "recipient", "confirmed"), true, {"other b confirmed"}},
            {"3", "partial", DialogXml("c", "recipient", "confirmed"), true, {"other c confirmed"}},
            // A fourth: the oldest, a that rings, is forgotten (its ring ends).
            {"4",
             "partial",
             DialogXml("d", "recipient", "confirmed"),
             true,
             {"forgets a early", "other d confirmed"}},
            // A known one changes without forgetting any.
            {"5",
             "partial",
             DialogXml("b", "recipient", "early"),
             true,
             {"rings b sip:100@127.0.0.1"}},
            // Those a document lists are kept over older ones it does not.
            {"6",
             "partial",
             DialogXml("e", "recipient", "early") + DialogXml("b", "recipient", "early"),
             true,
             {"forgets c confirmed", "rings e sip:100@127.0.0.1"}},
            // A full document of as many as the limit: those it leaves out
            // are gone, not forgotten.
            {"7",
             "full",
             DialogXml("x", "recipient", "confirmed") + DialogXml("y", "recipient", "confirmed") +
                 DialogXml("z", "recipient", "confirmed"),
             true,
             {"other x confirmed", "other y confirmed", "other z confirmed", "ends b", "ends e"}},
        });
    EXPECT_EQ(tracker.Known(), 3u);

    // Thousands of partial documents, each adding a dialog that stays: the
    // dialogs known stay at the default limit, one document's worth.
    DialogTracker bounded;
    // Filled by hand instead of through the XML reader, since only the tracker's bound matters
    // here. The version has to grow with each document, or Apply would refuse it.
    DialogInfo info;
    info.full = false;
    info.dialogs.resize(1);
    std::vector<DialogChange> changes;
    for (unsigned long long i = 1; i <= 4000; ++i) {
        info.version = i;
        info.dialogs[0].id = "d" + std::to_string(i);
        info.dialogs[0].direction = "recipient";
        info.dialogs[0].state = "confirmed";
        ASSERT_TRUE(bounded.Apply(info, changes));
    }
    EXPECT_EQ(bounded.Known(), kDialogLimit);
    // The vector holds the changes of the last Apply alone. With a limit of 256, the tracker knew
    // d3744 to d3999 before it, so adding d4000 pushes out d3744, which is 4000 - 256.
    EXPECT_EQ(
        Describe(changes),
        (std::vector<std::string>{"forgets d" + std::to_string(4000 - kDialogLimit) + " confirmed",
                                  "other d4000 confirmed"}));
}

// Each wait is twice the one before until it would pass the ceiling: after 24 comes 30 and not 48,
// and it stays there. Reset goes back to the first wait.
TEST(Backoff, DoublesToItsCeilingAndStartsAfresh)
{
    Backoff waits(3, 30);
    std::vector<unsigned> seen;
    for (int i = 0; i < 7; ++i) {
        seen.push_back(waits.Next());
    }
    EXPECT_EQ(seen, (std::vector<unsigned>{3, 6, 12, 24, 30, 30, 30}));
    waits.Reset();
    EXPECT_EQ(waits.Next(), 3u);
    // A ceiling under the first wait is the first wait.
    Backoff flat(5, 4);
    EXPECT_EQ(flat.Next(), 5u);
    EXPECT_EQ(flat.Next(), 5u);
}

// ---------------------------------------------------------------------------
// Credentials

TEST(Credentials, Lines)
{
    Credentials credentials;
    std::string error;
    // White space around a line and the "\r" of a Windows line ending are removed. The first ':'
    // after the realm separates user and password, so later colons and inner spaces belong to the
    // password. The "*" line answers for realms without a line of their own.
    ASSERT_TRUE(
        credentials.Parse("# office\n\n  office.test watcher:s3cret: with spaces \n"
                          "* any:thing\r\n",
                          error))
        << error;
    const Credential *office = credentials.For("office.test");
    // Must stop the test when null, because the lines below read through the pointer.
    ASSERT_NE(office, nullptr);
    EXPECT_EQ(office->user, "watcher");
    EXPECT_EQ(office->password, "s3cret: with spaces");
    ASSERT_NE(credentials.For("elsewhere"), nullptr);
    EXPECT_EQ(credentials.For("elsewhere")->user, "any");

    const struct {
        const char *text;
        const char *reason;
    } bad[] = {
        {"office.test\n", "line 1: no USER:PASSWORD"},
        {"# a\noffice.test watcher\n", "line 2: expected REALM USER:PASSWORD"},
        {"office.test :secret\n", "line 1: expected"},
        {"office.test watcher:\n", "line 1: an empty password"},
        {"r a:b\nr c:d\n", "line 2: a second line for realm r"},
    };
    for (const auto &c : bad) {
        SCOPED_TRACE(c.text);
        Credentials other;
        EXPECT_FALSE(other.Parse(c.text, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        // An error may end up in a log, so it must name the line without quoting the password. The
        // case with an empty user is the one whose text holds this word.
        EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    }
    Credentials none;
    ASSERT_TRUE(none.Parse("realm a:b\n", error));
    // Without a "*" line, an unknown realm has no credentials, and callers must expect null.
    EXPECT_EQ(none.For("other"), nullptr);
}

TEST(Credentials, OnlyAPrivateFile)
{
    // A writable array and not a string literal, because mkdtemp replaces the X's in place; the
    // path is built from it only afterwards.
    char folder[] = "/tmp/tolvane-credentials-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/credentials";
    // The temporary stream closes at the end of this statement, so the line is on disk before the
    // file is loaded.
    std::ofstream(path) << "office.test watcher:secret\n";
    Credentials credentials;
    std::string error;
    // Any permission for group or others is refused, be it reading as in 0640 and 0604 or only
    // writing as in 0620. Reading by the owner is enough, so 0400 is accepted.
    const struct {
        mode_t mode;
        bool accepted;
    } modes[] = {{0600, true},  {0400, true},  {0644, false},
                 {0640, false}, {0604, false}, {0620, false}};
    for (const auto &m : modes) {
        SCOPED_TRACE(m.mode);
        // Set explicitly in each round, so the umask of the test run has no influence on the
        // result.
        ASSERT_EQ(chmod(path.c_str(), m.mode), 0);
        // Clears the text of the previous round, so the checks below look at this round's error
        // only.
        error.clear();
        EXPECT_EQ(LoadCredentials(path, credentials, error), m.accepted) << error;
        if (!m.accepted) {
            EXPECT_NE(error.find("chmod 600"), std::string::npos) << error;
        }
        EXPECT_EQ(error.find("secret"), std::string::npos) << error;
    }
    // The folder is private too, so it is refused for being no regular file and not for its mode.
    EXPECT_FALSE(LoadCredentials(folder, credentials, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    EXPECT_FALSE(LoadCredentials(path + ".missing", credentials, error));
    // The file goes first, since rmdir removes only an empty folder.
    unlink(path.c_str());
    rmdir(folder);
}

// Accepts a sip: URI with an address after the scheme, with or without port and parameters. Other
// schemes, a bare number, a lone "sip:", angle brackets and line breaks are refused.
TEST(WatchUri, Checked)
{
    std::string error;
    EXPECT_TRUE(CheckWatchUri("sip:200@127.0.0.1:5060", error));
    EXPECT_TRUE(CheckWatchUri("sip:200@pbx.example.com;transport=tcp", error));
    for (const char *bad : {"", "200", "sips:200@host", "tel:+1201", "http://x/",
                            "sip:", "<sip:200@host>", "sip:200@host\r\nX: y"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(CheckWatchUri(bad, error));
        // The last URI holds a line break, which must not reach the error text, or one message
        // would spread over two lines.
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

}  // namespace
}  // namespace tolvane::announce::watch

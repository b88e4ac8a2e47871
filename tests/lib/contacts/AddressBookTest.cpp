// The address book over real files and folders: told apart by content,
// bounded, read again beside the calls when they change.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "AddressBook.h"
#include "EditorFiles.h"
#include "Folder.h"
#include "TempFolder.h"
#include "UserFile.h"
#include "WatchedAddressBook.h"

namespace tolvane::contacts {
namespace {

// "number,name" lines, the simplest line format.
LineFormat Lines()
{
    LineFormat format;
    format.what = "directory file";
    format.parse = [](const std::string &text, std::vector<AddressEntry> &entries,
                      std::vector<std::string> &problems, std::string &error) {
        // This word anywhere in the text makes the parser refuse the whole file, whereas a bad
        // line is only noted and skipped.
        if (text.find("refuse") != std::string::npos) {
            error = "refused";
            return false;
        }
        std::size_t at = 0;
        // The line number goes up in the loop header, so a skipped line counts too and the numbers
        // match the file.
        for (int line = 1; at < text.size(); ++line) {
            const std::size_t end = text.find('\n', at);
            // On a last line without a newline, end is npos and the length is larger than what is
            // left; substr then stops at the end of the text. The next statement sets at to the
            // size, which ends the loop.
            const std::string row = text.substr(at, end - at);
            at = end == std::string::npos ? text.size() : end + 1;
            const std::size_t comma = row.find(',');
            if (comma == std::string::npos) {
                // Only the line number and the reason go in here. The book puts the path before
                // them and "; line skipped" after, as the problem expected for book.vcf shows.
                problems.push_back(std::to_string(line) + ": no comma");
                continue;
            }
            AddressEntry entry;
            entry.numbers.push_back(row.substr(0, comma));
            // The first comma divides the row, so a name may have commas of its own.
            entry.name = row.substr(comma + 1);
            entry.line = line;
            entries.push_back(entry);
        }
        return true;
    };
    return format;
}

// GoogleTest builds a new fixture for each test, so the files of one test are never seen by
// another; the folder goes when temp_ is destroyed.
class AddressBookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test writes below an
        // empty path.
        ASSERT_TRUE(temp_.Made());
        folder_ = temp_.Path();
    }

    // Replaces what the file held and returns its full path. The name may lead into a sub-folder,
    // which must exist already because a stream makes no folders. The stream is a temporary, so
    // the file is closed before the path is returned.
    std::string Write(const std::string &name, const std::string &text)
    {
        const std::string path = folder_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    static std::string Card(const std::string &name, const std::string &number)
    {
        return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\nTEL:" + number +
               "\r\nEND:VCARD\r\n";
    }

    const test::TempFolder temp_{"book"};
    std::string folder_;
};

// Puts the name and the place of the entry into one string, so a single comparison checks both who
// was found and which file and line it came from. A number nobody has gives "(none)".
std::string NameFor(const AddressBook &book, const std::string &number)
{
    const AddressEntry *entry = book.Find("", number);
    return entry == nullptr ? "(none)" : entry->name + " @ " + entry->Where();
}

TEST_F(AddressBookTest, ToldApartByContentNotByName)
{
    const LineFormat format = Lines();
    AddressBook book;
    std::string error;
    // vCard under a name that does not say so, lines under one that does.
    ASSERT_TRUE(AddressBook::Read(Write("contacts", Card("Alice", "+49 30 1234567")), format, "DE",
                                  book, error))
        << error;
    EXPECT_EQ(book.Kind(), "vCard file");
    // The card has the number as +49 30 1234567; the national form finds it because the file was
    // read for DE.
    EXPECT_EQ(NameFor(book, "030 1234567"), "Alice @ contacts, line 1");
    ASSERT_TRUE(
        AddressBook::Read(Write("book.vcf", "2015551,Bob\nbad line\n"), format, "DE", book, error));
    EXPECT_EQ(book.Kind(), "directory file");
    EXPECT_EQ(NameFor(book, "2015551"), "Bob @ book.vcf, line 1");
    // One bad line does not fail the read: Bob is kept, and the bad line is reported with its path
    // and line number.
    EXPECT_EQ(book.Problems(),
              std::vector<std::string>{folder_ + "/book.vcf:2: no comma; line skipped"});
    // A failed read leaves the book passed in as it was, which the last check of this test relies
    // on.
    EXPECT_FALSE(AddressBook::Read(Write("refused", "refuse"), format, "DE", book, error));
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
    // The book read last is the one kept.
    EXPECT_EQ(NameFor(book, "2015551"), "Bob @ book.vcf, line 1");
}

TEST_F(AddressBookTest, AFolderOfVCardFiles)
{
    const std::string sub = folder_ + "/contacts";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    Write("contacts/b.vcf", Card("Bob", "+49 30 2222222"));
    Write("contacts/a.vcf", Card("Alice", "+49 30 1111111") + Card("Alice Again", "+49301111111"));
    Write("contacts/.c.vcf.tmp", Card("Hidden", "+49 30 3333333"));
    // An editor's backup, autosave and swap files hold no card of their own.
    Write("contacts/a.vcf~", Card("Backup", "+49 30 5555555"));
    Write("contacts/#a.vcf#", Card("Autosave", "+49 30 5555555"));
    Write("contacts/b.vcf.swp", Card("Swap", "+49 30 5555555"));
    Write("contacts/b.vcf.TMP", Card("Temporary", "+49 30 5555555"));
    Write("contacts/notes.txt", "not a card");
    Write("contacts/other", Card("Unnamed File", "+49 30 4444444"));
    Write("contacts/broken.vcf", "no vcard here");
    // The 13 bytes of the first line come on top of the limit, so the file is too large although
    // it begins as a card would.
    Write("contacts/big.vcf", "BEGIN:VCARD\r\n" + std::string(kUserFileLimit, 'x'));
    ASSERT_EQ(mkdir((sub + "/sub.vcf").c_str(), 0700), 0);
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so the read
    // must refuse it without waiting.
    ASSERT_EQ(mkfifo((sub + "/fifo.vcf").c_str(), 0600), 0);
    AddressBook book;
    std::string error;
    ASSERT_TRUE(AddressBook::Read(sub, Lines(), "DE", book, error)) << error;
    // The three are a.vcf, b.vcf and other, which has no ending at all. The skipped files do not
    // count, and neither do notes.txt and the folder sub.vcf, which are not reported as problems
    // either.
    EXPECT_EQ(book.Kind(), "folder of 3 vCard files");
    EXPECT_EQ(NameFor(book, "0301111111"), "Alice @ a.vcf, line 1");
    EXPECT_EQ(NameFor(book, "+49 30 2222222"), "Bob @ b.vcf, line 1");
    EXPECT_EQ(NameFor(book, "0303333333"), "(none)");
    EXPECT_EQ(NameFor(book, "0305555555"), "(none)");
    EXPECT_EQ(NameFor(book, "0304444444"), "Unnamed File @ other, line 1");
    // Fatal, because the checks below index the list. The problems come in the order of the file
    // names, not in the order the files were made.
    ASSERT_EQ(book.Problems().size(), 3u);
    EXPECT_EQ(book.Problems()[0].rfind(sub + "/big.vcf: it is larger than", 0), 0u)
        << book.Problems()[0];
    EXPECT_EQ(book.Problems()[1], sub + "/broken.vcf: not vCard (no BEGIN:VCARD); file skipped");
    EXPECT_EQ(book.Problems()[2],
              sub + "/fifo.vcf: it is a FIFO, not a regular file; file skipped");
}

// Which files of a folder are nobody's cards; they count toward no limit.
TEST_F(AddressBookTest, HiddenAndTemporaryFilesCountTowardNoLimit)
{
    // The ending counts in either case, as a.vcf.BAK shows.
    for (const char *name : {".b.vcf.tmp", ".#a.vcf", "a.vcf~", "#a.vcf#", "a.vcf.swp", "a.vcf.BAK",
                             "download.part", "x.tmp"}) {
        EXPECT_TRUE(IsHiddenOrTemporary(name)) << name;
    }
    // Near misses: an ending without its dot, a lone #, a temporary ending used as the name
    // itself, and a tilde in the middle.
    for (const char *name : {"a.vcf", "contacts", "tmp", "#", "swp.vcf", "a~b.vcf"}) {
        EXPECT_FALSE(IsHiddenOrTemporary(name)) << name;
    }
    const std::string sub = folder_ + "/cards";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    for (const char *name : {"b.vcf", "a.vcf", ".a.vcf.swp", "a.vcf~", "#b.vcf#", ".sync.tmp"}) {
        Write(std::string("cards/") + name, Card("Someone", "+49 30 1234567"));
    }
    std::vector<std::string> names;
    std::string error;
    // The folder holds six files and the limit is 2. It passes only if the four hidden or
    // temporary ones are left out before the counting; the two others come back sorted, though
    // b.vcf was written first.
    ASSERT_TRUE(ListFolder(sub, 2, names, error, &IsHiddenOrTemporary)) << error;
    EXPECT_EQ(names, (std::vector<std::string>{"a.vcf", "b.vcf"}));
    // Without the filter all six files count, so the same limit is passed.
    EXPECT_FALSE(ListFolder(sub, 2, names, error));
    EXPECT_EQ(error, "it holds more than 2 files");
}

// The lines a watched book says, on its own thread, and a wait for them.
class Said {
public:
    std::function<void(const std::string &)> Say()
    {
        return [this](const std::string &line) {
            std::lock_guard<std::mutex> hold(lock_);
            lines_.push_back(line);
            changed_.notify_all();
        };
    }
    // The lines once there are `count` of them; fails the test after 20 s.
    std::vector<std::string> WaitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> hold(lock_);
        // The condition looks at the lines gathered so far, so a line that came before the wait
        // began is not missed. Lines are never removed: count is the total since the start, not
        // the number of new ones.
        const bool came = changed_.wait_for(hold, std::chrono::seconds(20),
                                            [&] { return lines_.size() >= count; });
        // EXPECT and not ASSERT, because a fatal check can only be used in a function that returns
        // void.
        EXPECT_TRUE(came) << "waited for line " << count << ", have " << lines_.size();
        return lines_;
    }
    // Gives line number count, counted from 1, which need not be the newest. After a wait that ran
    // out there may be fewer lines; the test has failed by then, and "(none)" avoids reading past
    // the end.
    std::string Last(std::size_t count)
    {
        const std::vector<std::string> lines = WaitFor(count);
        return lines.size() >= count ? lines[count - 1] : std::string("(none)");
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

TEST_F(AddressBookTest, ReadAgainWhenChangedKeepingTheLastGoodBook)
{
    const std::string path = Write("book.vcf", Card("Alice", "+49 30 1234567"));
    WatchedAddressBook watched(path, Lines(), "DE");
    std::string error;
    ASSERT_TRUE(watched.Load(error)) << error;
    // A problem with the watching shows up here at once, not later as a wait that runs out after
    // 20 seconds.
    ASSERT_EQ(watched.WatchProblem(), "");
    Said said;
    watched.Watch(said.Say());
    EXPECT_EQ(NameFor(*watched.Book(), "0301234567"), "Alice @ book.vcf, line 1");

    // Written in place, as an editor that keeps the file does.
    std::ofstream(path, std::ios::app) << Card("Bob", "+49 40 7654321");
    // Waiting for the line comes before the lookup: the new book must be in place by the time the
    // line is said, and each step of this test depends on that order.
    EXPECT_EQ(said.Last(1), "read " + path + " again (vCard file): 2 entries");
    EXPECT_EQ(NameFor(*watched.Book(), "040 7654321"), "Bob @ book.vcf, line 6");

    // Replaced by a new file, as synchronisers and most editors do.
    const std::string fresh = Write("book.vcf.new", Card("Carol", "+49 89 5555555"));
    ASSERT_EQ(std::rename(fresh.c_str(), path.c_str()), 0);
    EXPECT_EQ(said.Last(2), "read " + path + " again (vCard file): 1 entry");
    EXPECT_EQ(NameFor(*watched.Book(), "089 5555555"), "Carol @ book.vcf, line 1");
    // The new file replaces the whole book; nothing is merged from the one before.
    EXPECT_EQ(NameFor(*watched.Book(), "040 7654321"), "(none)");

    // Gone: the book read before stays, with one line.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    const std::string gone = said.Last(3);
    // The system's reason stands between the beginning and the end of the line, so the two are
    // checked apart.
    EXPECT_EQ(gone.rfind("cannot read directory file '" + path + "': ", 0), 0u) << gone;
    EXPECT_NE(gone.find("; keeping the 1 entry read before"), std::string::npos) << gone;
    EXPECT_EQ(NameFor(*watched.Book(), "089 5555555"), "Carol @ book.vcf, line 1");

    // Back again, moved in from another folder.
    const std::string other = folder_ + "/elsewhere";
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    Write("elsewhere/book.vcf", Card("Dave", "+49 30 1234567"));
    // The card is written in full elsewhere and arrives in one step, so the watcher cannot find it
    // half written.
    ASSERT_EQ(std::rename((other + "/book.vcf").c_str(), path.c_str()), 0);
    EXPECT_EQ(said.Last(4), "read " + path + " again (vCard file): 1 entry");
    EXPECT_EQ(NameFor(*watched.Book(), "0301234567"), "Dave @ book.vcf, line 1");
    // Stopping ends the watching, not the book: the last one read can still be asked.
    watched.Stop();
    EXPECT_EQ(NameFor(*watched.Book(), "0301234567"), "Dave @ book.vcf, line 1");
}

TEST_F(AddressBookTest, AFolderReadAgainWhenACardComesAndGoes)
{
    const std::string sub = folder_ + "/cards";
    const std::string other = folder_ + "/other";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    Write("cards/a.vcf", Card("Alice", "+49 30 1234567"));
    // No country is given here, so the cards and the lookups all use the international form.
    WatchedAddressBook watched(sub, Lines(), "");
    std::string error;
    ASSERT_TRUE(watched.Load(error)) << error;
    Said said;
    watched.Watch(said.Say());
    // Not known yet, so finding Bob below can only come from the folder being read again.
    EXPECT_EQ(NameFor(*watched.Book(), "+4940123456"), "(none)");
    // vdirsyncer writes a hidden file, then renames it.
    const std::string hidden = Write("cards/.b.vcf.tmp", Card("Bob", "+49 40 123456"));
    ASSERT_EQ(std::rename(hidden.c_str(), (sub + "/b.vcf").c_str()), 0);
    // The first line said must already count two files. A line for the hidden file alone would
    // come first and fail this comparison.
    EXPECT_EQ(said.Last(1), "read " + sub + " again (folder of 2 vCard files): 2 entries");
    EXPECT_EQ(NameFor(*watched.Book(), "+4940123456"), "Bob @ b.vcf, line 1");
    // Moved in from another folder (mv, file managers), and out again.
    Write("other/c.vcf", Card("Carol", "+49 89 5555555"));
    ASSERT_EQ(std::rename((other + "/c.vcf").c_str(), (sub + "/c.vcf").c_str()), 0);
    EXPECT_EQ(said.Last(2), "read " + sub + " again (folder of 3 vCard files): 3 entries");
    EXPECT_EQ(NameFor(*watched.Book(), "+49895555555"), "Carol @ c.vcf, line 1");
    // Moving a card out changes the folder without deleting the file, and its entry must go all
    // the same.
    ASSERT_EQ(std::rename((sub + "/c.vcf").c_str(), (other + "/c.vcf").c_str()), 0);
    EXPECT_EQ(said.Last(3), "read " + sub + " again (folder of 2 vCard files): 2 entries");
    EXPECT_EQ(NameFor(*watched.Book(), "+49895555555"), "(none)");
}

// A read that takes long (a big book, a slow disk) holds up no one who asks
// for the book: the last good one is there at once until the new one is.
TEST_F(AddressBookTest, ASlowReadHoldsUpNoCall)
{
    // One lock and one condition serve both directions: entered tells the test that the parser has
    // begun, go tells the parser to finish. Each side waits on its own flag, so a wake-up meant
    // for the other does no harm.
    std::mutex lock;
    std::condition_variable released;
    bool entered = false;
    bool go = false;
    LineFormat slow = Lines();
    // Copied before slow.parse is replaced; otherwise the new function would call itself and not
    // the line parser.
    const auto parse = slow.parse;
    slow.parse = [&](const std::string &text, std::vector<AddressEntry> &entries,
                     std::vector<std::string> &problems, std::string &why) {
        // Only a text with this word is held up. The first Load runs on the test's own thread and
        // would wait for ever if it were held too.
        if (text.find("slow") != std::string::npos) {
            std::unique_lock<std::mutex> hold(lock);
            entered = true;
            released.notify_all();
            // Waiting gives the lock back, so the test can see entered and later set go.
            released.wait(hold, [&] { return go; });
        }
        return parse(text, entries, problems, why);
    };
    const std::string path = Write("numbers", "2015551,Alice\n");
    WatchedAddressBook watched(path, slow, "");
    std::string error;
    ASSERT_TRUE(watched.Load(error)) << error;
    Said said;
    watched.Watch(said.Say());
    Write("numbers", "2015551,Bob\nslow\n");
    {
        std::unique_lock<std::mutex> hold(lock);
        // The question is asked only once the second read is known to be inside the parser; asked
        // earlier, it would prove nothing.
        ASSERT_TRUE(released.wait_for(hold, std::chrono::seconds(20), [&] { return entered; }));
    }
    // Asked on a thread of its own, so a book that is held back shows as a wait of 10 seconds that
    // ran out and does not hang the test here.
    auto asked =
        std::async(std::launch::async, [&] { return NameFor(*watched.Book(), "2015551"); });
    const bool answered = asked.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    {
        std::lock_guard<std::mutex> hold(lock);
        // The parser is let go before answered is checked. If a fatal check left the test first,
        // the parser would wait on, and so would a blocked question, whose future waits for it on
        // destruction.
        go = true;
        released.notify_all();
    }
    ASSERT_TRUE(answered) << "the book was not handed out while it was read again";
    // The answer was fetched while the parser was held, so it must still come from the first book.
    EXPECT_EQ(asked.get(), "Alice @ numbers, line 1");
    // The skipped line is the word slow itself, which has no comma; Bob's line is the one entry.
    EXPECT_EQ(said.Last(1).rfind("read " + path + " again (directory file): 1 entry, 1 skipped", 0),
              0u);
    EXPECT_EQ(NameFor(*watched.Book(), "2015551"), "Bob @ numbers, line 1");
}

// Files of cards written as some address books export them, and the names
// anyone may give a file in a folder, which every line shows escaped.
TEST_F(AddressBookTest, Utf16CardsAndNamesOfFiles)
{
    // Writes the byte order mark and then two bytes for each character, the high one zero, which
    // is right for ASCII only. "B" becomes 42 00 in little endian and 00 42 in big endian.
    const auto utf16 = [](const std::string &ascii, bool little) {
        std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
        for (const char c : ascii) {
            // The braces make a string of exactly these two characters, the zero byte included;
            // with parentheses the first would be taken as a repeat count.
            out += little ? std::string{c, '\0'} : std::string{'\0', c};
        }
        return out;
    };
    AddressBook book;
    std::string error;
    ASSERT_TRUE(AddressBook::Read(Write("le.vcf", utf16(Card("Alice", "+49 30 1234567"), true)),
                                  Lines(), "DE", book, error))
        << error;
    EXPECT_EQ(book.Kind(), "vCard file");
    EXPECT_EQ(NameFor(book, "0301234567"), "Alice @ le.vcf, line 1");
    EXPECT_TRUE(book.Problems().empty());

    const std::string sub = folder_ + "/cards";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    Write("cards/be.vcf", utf16(Card("Bob", "+49 40 7654321"), false));
    // The name holds an escape and a bell character, which a terminal would act on if the name
    // were shown as it is.
    Write("cards/\x1b[2Jred\a.vcf", Card("Carol", "+49 89 5555555"));
    // The name is split in two because a hex escape takes all the hex digits that follow, and the
    // f and d of "fdp" would be read as part of it. The three bytes are U+202E, which turns the
    // direction of the text shown after it.
    Write(
        "cards/\xE2\x80\xAE"
        "fdp.vcf",
        "no card");
    ASSERT_TRUE(AddressBook::Read(sub, Lines(), "DE", book, error)) << error;
    EXPECT_EQ(book.Kind(), "folder of 2 vCard files");
    EXPECT_EQ(NameFor(book, "0407654321"), "Bob @ be.vcf, line 1");
    // The lookup shows the name escaped, so the backslashes expected here are real characters of
    // the text.
    EXPECT_EQ(NameFor(book, "0895555555"), "Carol @ \\x1b[2Jred\\x07.vcf, line 1");
    EXPECT_EQ(book.Problems(),
              std::vector<std::string>{
                  sub + "/\\u202efdp.vcf: not vCard (no BEGIN:VCARD); file skipped"});
}

}  // namespace
}  // namespace tolvane::contacts

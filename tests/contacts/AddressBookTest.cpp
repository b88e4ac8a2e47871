// The address book over real files and folders: told apart by content,
// bounded, and read again when they change.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "AddressBook.h"
#include "UserFile.h"

namespace tolvane::host {
namespace {

// "number,name" lines, the simplest line format.
LineFormat Lines()
{
    LineFormat format;
    format.what = "directory file";
    // Two depths of failure: text containing "refuse" fails as a whole through the error, while a
    // line without a comma is noted as a problem and the lines after it are still read.
    format.parse = [](const std::string &text, std::vector<AddressEntry> &entries,
                      std::vector<std::string> &problems, std::string &error) {
        if (text.find("refuse") != std::string::npos) {
            error = "refused";
            return false;
        }
        std::size_t at = 0;
        for (int line = 1; at < text.size(); ++line) {
            const std::size_t end = text.find('\n', at);
            // On a last line without a newline, end is npos and the length is at least what
            // remains, so substr takes the rest; at then becomes the text's size and the loop
            // ends.
            const std::string row = text.substr(at, end - at);
            at = end == std::string::npos ? text.size() : end + 1;
            const std::size_t comma = row.find(',');
            if (comma == std::string::npos) {
                problems.push_back(std::to_string(line) + ": no comma");
                continue;
            }
            AddressEntry entry;
            entry.numbers.push_back(row.substr(0, comma));
            entry.name = row.substr(comma + 1);
            entry.line = line;
            entries.push_back(entry);
        }
        return true;
    };
    return format;
}

// Each test works in a temporary folder of its own, so files written by one cannot turn up in
// another's folder listing.
class AddressBookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name into this buffer, so it has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/tolvane-book-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }

    std::string Write(const std::string &name, const std::string &text)
    {
        const std::string path = folder_ + "/" + name;
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before the path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    static std::string Card(const std::string &name, const std::string &number)
    {
        return "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + name + "\r\nTEL:" + number +
               "\r\nEND:VCARD\r\n";
    }

    std::string folder_;
};

// Puts name, file and line into one string, so a single comparison also shows which of several
// cards was found.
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
    // The card has the number as +49 30 1234567; read with "DE", it must also be found in its
    // national form.
    EXPECT_EQ(NameFor(book, "030 1234567"), "Alice @ contacts, line 1");
    ASSERT_TRUE(
        AddressBook::Read(Write("book.vcf", "2015551,Bob\nbad line\n"), format, "DE", book, error));
    EXPECT_EQ(book.Kind(), "directory file");
    EXPECT_EQ(NameFor(book, "2015551"), "Bob @ book.vcf, line 1");
    EXPECT_EQ(book.Problems(),
              std::vector<std::string>{folder_ + "/book.vcf:2: no comma; line skipped"});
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
    // Both cards carry the same number, spaced differently; the lookup below must give the first.
    Write("contacts/a.vcf", Card("Alice", "+49 30 1111111") + Card("Alice Again", "+49301111111"));
    Write("contacts/.c.vcf.tmp", Card("Hidden", "+49 30 3333333"));
    Write("contacts/notes.txt", "not a card");
    Write("contacts/other", Card("Unnamed File", "+49 30 4444444"));
    Write("contacts/broken.vcf", "no vcard here");
    // The opening line adds 13 bytes to the limit, so the file is too large although it starts as
    // vCard.
    Write("contacts/big.vcf", "BEGIN:VCARD\r\n" + std::string(kUserFileLimit, 'x'));
    ASSERT_EQ(mkdir((sub + "/sub.vcf").c_str(), 0700), 0);
    // Opening a FIFO for reading normally blocks until something writes to it, so reading this one
    // like a file could hang the test.
    ASSERT_EQ(mkfifo((sub + "/fifo.vcf").c_str(), 0600), 0);
    AddressBook book;
    std::string error;
    ASSERT_TRUE(AddressBook::Read(sub, Lines(), "DE", book, error)) << error;
    // Files are counted, not cards: a.vcf with its two cards, b.vcf and other.
    EXPECT_EQ(book.Kind(), "folder of 3 vCard files");
    EXPECT_EQ(NameFor(book, "0301111111"), "Alice @ a.vcf, line 1");
    EXPECT_EQ(NameFor(book, "+49 30 2222222"), "Bob @ b.vcf, line 1");
    EXPECT_EQ(NameFor(book, "0303333333"), "(none)");
    EXPECT_EQ(NameFor(book, "0304444444"), "Unnamed File @ other, line 1");
    // Problems come in name order, though broken.vcf was written before big.vcf. The hidden file,
    // notes.txt and the folder sub.vcf are passed over without one.
    ASSERT_EQ(book.Problems().size(), 3u);
    // rfind from position 0 giving 0 means "starts with", which leaves the rest of the message
    // open.
    EXPECT_EQ(book.Problems()[0].rfind(sub + "/big.vcf: it is larger than", 0), 0u)
        << book.Problems()[0];
    EXPECT_EQ(book.Problems()[1], sub + "/broken.vcf: not vCard (no BEGIN:VCARD); file skipped");
    EXPECT_EQ(book.Problems()[2],
              sub + "/fifo.vcf: it is a FIFO, not a regular file; file skipped");
}

TEST_F(AddressBookTest, ReadAgainWhenChangedKeepingTheLastGoodBook)
{
    const std::string path = Write("book.vcf", Card("Alice", "+49 30 1234567"));
    WatchedAddressBook watched(path, Lines(), "DE");
    std::string error;
    ASSERT_TRUE(watched.Load(error)) << error;
    ASSERT_EQ(watched.WatchProblem(), "");
    // Lines pile up over the whole test, so each size checked below is a running total.
    std::vector<std::string> said;
    const auto say = [&said](const std::string &line) { said.push_back(line); };
    EXPECT_EQ(NameFor(*watched.Current(say), "0301234567"), "Alice @ book.vcf, line 1");
    EXPECT_TRUE(said.empty());

    // Written in place, as an editor that keeps the file does.
    std::ofstream(path, std::ios::app) << Card("Bob", "+49 40 7654321");
    EXPECT_EQ(NameFor(*watched.Current(say), "040 7654321"), "Bob @ book.vcf, line 6");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "read " + path + " again (vCard file): 2 entries");

    // Replaced by a new file, as synchronisers and most editors do.
    const std::string fresh = Write("book.vcf.new", Card("Carol", "+49 89 5555555"));
    // The rename puts a different file under the path, so a watch tied to the old file alone would
    // not see the new contents.
    ASSERT_EQ(std::rename(fresh.c_str(), path.c_str()), 0);
    EXPECT_EQ(NameFor(*watched.Current(say), "089 5555555"), "Carol @ book.vcf, line 1");
    // The new book replaces the old one and is not merged into it, so Bob is gone. This second
    // lookup finds nothing changed and adds no line.
    EXPECT_EQ(NameFor(*watched.Current(say), "040 7654321"), "(none)");
    ASSERT_EQ(said.size(), 2u);

    // Gone: the book read before stays, with one line.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    EXPECT_EQ(NameFor(*watched.Current(say), "089 5555555"), "Carol @ book.vcf, line 1");
    // Asked twice on purpose: the failure may be reported once, not at each lookup, so the total
    // goes from 2 to 3.
    EXPECT_EQ(NameFor(*watched.Current(say), "089 5555555"), "Carol @ book.vcf, line 1");
    ASSERT_EQ(said.size(), 3u);
    EXPECT_EQ(said[2].rfind("cannot read directory file '" + path + "': ", 0), 0u) << said[2];
    EXPECT_NE(said[2].find("; keeping the 1 entry read before"), std::string::npos) << said[2];

    // Back again.
    Write("book.vcf", Card("Dave", "+49 30 1234567"));
    EXPECT_EQ(NameFor(*watched.Current(say), "0301234567"), "Dave @ book.vcf, line 1");
}

TEST_F(AddressBookTest, AFolderReadAgainWhenACardIsAdded)
{
    const std::string sub = folder_ + "/cards";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    Write("cards/a.vcf", Card("Alice", "+49 30 1234567"));
    // The third argument is empty here, so the lookups use the full international form.
    WatchedAddressBook watched(sub, Lines(), "");
    std::string error;
    ASSERT_TRUE(watched.Load(error)) << error;
    std::vector<std::string> said;
    const auto say = [&said](const std::string &line) { said.push_back(line); };
    // This lookup before the change shows that Bob comes from the later reading and not from Load.
    EXPECT_EQ(NameFor(*watched.Current(say), "+4940123456"), "(none)");
    // vdirsyncer writes a hidden file, then renames it.
    const std::string hidden = Write("cards/.b.vcf.tmp", Card("Bob", "+49 40 123456"));
    ASSERT_EQ(std::rename(hidden.c_str(), (sub + "/b.vcf").c_str()), 0);
    EXPECT_EQ(NameFor(*watched.Current(say), "+4940123456"), "Bob @ b.vcf, line 1");
    ASSERT_FALSE(said.empty());
    // Just the last line is compared, so the test does not depend on whether the write and the
    // rename lead to one reading or two.
    EXPECT_EQ(said.back(), "read " + sub + " again (folder of 2 vCard files): 2 entries");
}

}  // namespace
}  // namespace tolvane::host

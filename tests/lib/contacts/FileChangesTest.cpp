// Telling that a book changed, on real files: each way a card comes, goes or
// changes, told at once by the next look, and the files that are nobody's
// cards left out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "FileChanges.h"
#include "TempFolder.h"

namespace tolvane::contacts {
namespace {

// Checks a FileChanges object against real files in a temporary folder. Each test writes its
// starting card, makes the watcher on a folder or on one file, and gives Check a list of steps.
// Check runs a step, compares the next Changed() with the step's expected answer, then looks again
// to see that the change is told only once. Steps build on the files earlier steps left, so their
// order matters. The sibling folders cards and elsewhere let a rename cross the edge of what is
// watched.
class FileChangesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works on a folder
        // that was not made.
        ASSERT_TRUE(temp_.Made());
        top_ = temp_.Path();
        ASSERT_EQ(mkdir(Path("cards").c_str(), 0700), 0);
        ASSERT_EQ(mkdir(Path("elsewhere").c_str(), 0700), 0);
    }

    std::string Path(const std::string &name) const { return top_ + "/" + name; }
    void Write(const std::string &name, const std::string &text = "BEGIN:VCARD\r\n")
    {
        // Appending creates a missing file and grows an existing one, so one helper serves both
        // kinds of step. The stream is a temporary, closed at the end of this statement, so the
        // text is in the file before the next look.
        std::ofstream(Path(name), std::ios::binary | std::ios::app) << text;
    }
    void Move(const std::string &from, const std::string &to)
    {
        ASSERT_EQ(std::rename(Path(from).c_str(), Path(to).c_str()), 0) << from << " -> " << to;
    }

    struct Step {
        const char *what;
        // Runs inside Check, not when the list is built; the lambdas capture by reference and act
        // on the folder as the earlier steps left it.
        std::function<void()> make;
        bool changed;
    };
    void Check(FileChanges &changes, const std::vector<Step> &steps)
    {
        ASSERT_EQ(changes.Problem(), "");
        // The card written before the watcher was made must not count as a change.
        EXPECT_FALSE(changes.Changed()) << "before any change";
        for (const Step &step : steps) {
            step.make();
            EXPECT_EQ(changes.Changed(), step.changed) << step.what;
            // The first look must use the change up; otherwise a later step that expects false
            // would be blamed for the change before it.
            EXPECT_FALSE(changes.Changed()) << step.what << ", looked at again";
        }
    }

    const test::TempFolder temp_{"changes"};
    std::string top_;
};

TEST_F(FileChangesTest, AFolderOfCards)
{
    Write("cards/a.vcf");
    FileChanges changes(Path("cards"));
    Check(
        changes,
        {
            {"a card added", [&] { Write("cards/b.vcf"); }, true},
            {"a card written in place", [&] { Write("cards/a.vcf", "FN:A\r\n"); }, true},
            {"a card renamed in the folder", [&] { Move("cards/b.vcf", "cards/c.vcf"); }, true},
            {"a card moved in from another folder",
             [&] {
                 // Both calls come before a single look, and only the rename touches cards, so the
                 // answer rests on the arrival of a finished file, with no write in the watched
                 // folder.
                 Write("elsewhere/d.vcf");
                 Move("elsewhere/d.vcf", "cards/d.vcf");
             },
             true},
            {"a card moved out to another folder", [&] { Move("cards/d.vcf", "elsewhere/d.vcf"); },
             true},
            {"a card removed", [&] { std::remove(Path("cards/c.vcf").c_str()); }, true},
            {"an editor's swap file written", [&] { Write("cards/.a.vcf.swp"); }, false},
            {"an editor's backup written", [&] { Write("cards/a.vcf~"); }, false},
            {"a synchroniser's hidden file moved in",
             [&] {
                 Write("elsewhere/e.vcf");
                 Move("elsewhere/e.vcf", "cards/.e.vcf.tmp");
             },
             false},
            {"... and renamed into a card", [&] { Move("cards/.e.vcf.tmp", "cards/e.vcf"); }, true},
        });
}

TEST_F(FileChangesTest, OneFileOfCards)
{
    Write("cards/book.vcf");
    FileChanges changes(Path("cards/book.vcf"));
    // After the replacement the name stands for a different file than when the watcher was made.
    // The steps that follow, down to the last write, are told only if the watcher goes by the name
    // and not by the file it first found.
    Check(
        changes,
        {
            {"another file of the folder written", [&] { Write("cards/other.vcf"); }, false},
            {"the book written in place", [&] { Write("cards/book.vcf", "FN:A\r\n"); }, true},
            {"the book replaced by a file moved in from another folder",
             [&] {
                 Write("elsewhere/book.vcf");
                 Move("elsewhere/book.vcf", "cards/book.vcf");
             },
             true},
            {"the book moved out to another folder",
             [&] { Move("cards/book.vcf", "elsewhere/book.vcf"); }, true},
            {"the book moved back in", [&] { Move("elsewhere/book.vcf", "cards/book.vcf"); }, true},
            {"the book written after it came back", [&] { Write("cards/book.vcf", "N:B\r\n"); },
             true},
        });
}

}  // namespace
}  // namespace tolvane::contacts

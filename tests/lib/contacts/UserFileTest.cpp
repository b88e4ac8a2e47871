// Files the user names: only a regular file within the limit is read, and
// nothing that is not one can make the reader wait.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "TempFolder.h"
#include "UserFile.h"

namespace tolvane::contacts {
namespace {

// Checks ReadUserFile on real paths in a temporary folder, and the wording of its limit. One test
// writes files up to and just past kUserFileLimit; another makes a FIFO, a socket and a symbolic
// link, and adds devices and missing paths, to see each refused with its own reason. A reader that
// waited on the FIFO would hang the test instead of failing it.
class UserFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.Made());
        dir_ = temp_.Path();
    }

    std::string Write(const std::string &name, const std::string &content)
    {
        const std::string path = dir_ + "/" + name;
        // Opening with "wb" empties an existing file, so the cases can reuse one name without
        // leftovers of a longer content.
        std::FILE *file = std::fopen(path.c_str(), "wb");
        std::fwrite(content.data(), 1, content.size(), file);
        std::fclose(file);
        return path;
    }

    const test::TempFolder temp_{"userfile"};
    std::string dir_;
};

TEST_F(UserFileTest, ReadsRegularFilesWithinTheLimit)
{
    const std::string limit(kUserFileLimit, 'x');
    const struct {
        std::string content;
        // The limit itself is still allowed: 1048576 bytes are read, 1048577 are refused.
        bool read;
    } cases[] = {{"", true}, {"201,Bob\n", true}, {limit, true}, {limit + "y", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.content.size());
        // Starts non-empty to show that the old text goes in every case: replaced on success, even
        // by an empty file, and cleared on refusal.
        std::string text = "old";
        std::string error;
        EXPECT_EQ(ReadUserFile(Write("f", c.content), kUserFileLimit, text, error), c.read);
        EXPECT_EQ(text, c.read ? c.content : "");
        EXPECT_EQ(error,
                  c.read ? "" : "it is larger than 1 MiB (1048576 bytes), the most that is read");
    }
}

TEST_F(UserFileTest, RefusesWhatIsNotARegularFile)
{
    const std::string fifo = dir_ + "/fifo";
    // Nobody opens this FIFO for writing, so a plain blocking open for reading would wait for
    // ever.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = dir_ + "/socket";
    const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    // bind alone creates the socket's file, so no listen is needed; the descriptor stays open
    // until the cases are done.
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const std::string link = dir_ + "/link-to-fifo";
    ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
    // The link is judged by what it points to. /dev/zero never ends and /dev/null would read as an
    // empty file, so both have to be refused by kind, not by content. The last two reasons are the
    // system's own error texts.
    const std::pair<std::string, std::string> cases[] = {
        {dir_, "it is a directory, not a regular file"},
        {fifo, "it is a FIFO, not a regular file"},
        {link, "it is a FIFO, not a regular file"},
        {socketPath, "it is a socket, not a regular file"},
        {"/dev/zero", "it is a character device, not a regular file"},
        {"/dev/null", "it is a character device, not a regular file"},
        {dir_ + "/absent", "No such file or directory"},
        {Write("file", "x") + "/below", "Not a directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        std::string text;
        std::string error;
        EXPECT_FALSE(ReadUserFile(c.first, kUserFileLimit, text, error));
        EXPECT_EQ(error, c.second);
    }
    close(listening);
}

TEST_F(UserFileTest, LimitText)
{
    EXPECT_EQ(UserFileLimitText(kUserFileLimit), "1 MiB (1048576 bytes)");
    // Whole MiB are given in both units, 3 * 1048576 = 3145728; 1000 is no whole MiB and stays in
    // bytes.
    EXPECT_EQ(UserFileLimitText(3 * kUserFileLimit), "3 MiB (3145728 bytes)");
    EXPECT_EQ(UserFileLimitText(1000), "1000 bytes");
}

}  // namespace
}  // namespace tolvane::contacts

// The Twinkle process a call came from, named by the hook and watched by
// the source: a process that exits ends its calls; a process id that names
// another process by now, or nothing, is not taken for it.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "twinkle/TwinkleProcess.h"

namespace tolvane::announce::twinkle {
namespace {

TEST(TwinkleProcess, IdentitiesAreReadStrictly)
{
    const struct {
        const char *text;
        bool ok;
    } cases[] = {
        {"1234 5678", true}, {"1234", false},   {"1 5", false},
        {"-12 5", false},    {"12 5 6", false}, {"12 +5", false},
        {"", false},         {"12 5x", false},  {"99999999999 1", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ProcessIdentity identity;
        EXPECT_EQ(ParseIdentity(c.text, identity), c.ok);
    }
}

TEST(TwinkleProcess, ACallEndsWhenItsProcessExits)
{
    const pid_t twinkle = fork();
    ASSERT_GE(twinkle, 0);
    if (twinkle == 0) {
        pause();
        _exit(0);
    }
    ProcessIdentity identity;
    std::string name;
    pid_t parent = 0;
    ASSERT_TRUE(ReadProcess(twinkle, identity, name, parent));
    EXPECT_EQ(parent, getpid());
    ProcessIdentity named;
    ASSERT_TRUE(
        ParseIdentity(std::to_string(identity.pid) + " " + std::to_string(identity.start), named));
    EXPECT_FALSE(named < identity || identity < named);
    // No ancestor of the tests is a Twinkle.
    EXPECT_EQ(HookTwinkle(), "");

    TwinkleProcesses processes;
    ProcessIdentity other = identity;
    other.start += 1;  // the same id, handed on to another process
    EXPECT_FALSE(processes.Add("stale", other));
    EXPECT_TRUE(processes.Add("first", identity));
    EXPECT_TRUE(processes.Add("second", identity));
    EXPECT_TRUE(processes.Add("answered", identity));
    processes.Forget("answered");
    ASSERT_EQ(processes.Descriptors().size(), 1u);  // one watch for the process
    EXPECT_TRUE(processes.Check().empty());

    kill(twinkle, SIGKILL);
    pollfd exited{processes.Descriptors()[0], POLLIN, 0};
    ASSERT_EQ(poll(&exited, 1, 10000), 1);  // before it is reaped
    const std::vector<TwinkleProcesses::Ended> ended = processes.Check();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].process.pid, twinkle);
    EXPECT_EQ(ended[0].calls, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(processes.Descriptors().empty());
    waitpid(twinkle, nullptr, 0);
    EXPECT_FALSE(Running(identity));
    EXPECT_FALSE(processes.Add("late", identity));
}

}  // namespace
}  // namespace tolvane::announce::twinkle

// Whether two streams write into one file: a problem line goes to stderr as
// well only when stderr is not where stdout's lines already go.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "Terminal.h"

namespace tolvane::support {
namespace {

struct Streams {
    std::FILE *one = nullptr;
    std::FILE *other = nullptr;
    ~Streams()
    {
        for (std::FILE *stream : {one, other}) {
            if (stream != nullptr) {
                std::fclose(stream);
            }
        }
    }
};

TEST(Terminal, SameFile)
{
    {
        // One file twice (2>&1), and two files.
        Streams same;
        same.one = std::tmpfile();
        ASSERT_NE(same.one, nullptr);
        same.other = fdopen(dup(fileno(same.one)), "w");
        ASSERT_NE(same.other, nullptr);
        EXPECT_TRUE(SameFile(same.one, same.other));
        Streams apart;
        apart.one = std::tmpfile();
        ASSERT_NE(apart.one, nullptr);
        EXPECT_FALSE(SameFile(same.one, apart.one));
    }
    {
        // One pipe twice (a service's journal), and two pipes.
        int first[2];
        int second[2];
        ASSERT_EQ(pipe(first), 0);
        ASSERT_EQ(pipe(second), 0);
        Streams same;
        same.one = fdopen(first[1], "w");
        same.other = fdopen(dup(first[1]), "w");
        Streams apart;
        apart.one = fdopen(second[1], "w");
        ASSERT_TRUE(same.one != nullptr && same.other != nullptr && apart.one != nullptr);
        EXPECT_TRUE(SameFile(same.one, same.other));
        EXPECT_FALSE(SameFile(same.one, apart.one));
        close(first[0]);
        close(second[0]);
    }
}

}  // namespace
}  // namespace tolvane::support

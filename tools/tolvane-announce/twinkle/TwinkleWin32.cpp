/*
 * Answers for Twinkle where it does not run: no default path, a hook that succeeds without doing
 * anything, and an open that fails with the reason.
 */
#include "Twinkle.h"

namespace tolvane::announce::twinkle {

std::string DefaultTwinkleSocket()
{
    return {};
}

int RunTwinkleHook(const std::string & /*socketPath*/)
{
    return 0;
}

CallSource *OpenTwinkleSource(const std::string & /*socketPath*/, SourceLines /*lines*/,
                              std::string &error)
{
    error = "Twinkle's calls are announced on Linux only";
    return nullptr;
}

}  // namespace tolvane::announce::twinkle

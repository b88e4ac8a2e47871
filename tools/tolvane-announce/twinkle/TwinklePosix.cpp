#include "Hook.h"
#include "HookSocket.h"
#include "Twinkle.h"
#include "TwinkleSource.h"

namespace tolvane::announce::twinkle {

std::string DefaultTwinkleSocket()
{
    return DefaultSocketPath();
}

int RunTwinkleHook(const std::string &socketPath)
{
    LeaveInheritedDescriptors();
    return RunHook(socketPath);
}

CallSource *OpenTwinkleSource(const std::string &socketPath, SourceLines lines, std::string &error)
{
    auto *source = new TwinkleSource(socketPath, std::move(lines));
    if (!source->Open(error)) {
        delete source;
        return nullptr;
    }
    return source;
}

}  // namespace tolvane::announce::twinkle

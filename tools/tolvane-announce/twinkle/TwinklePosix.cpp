/*
 * Joins the hook and the source to the names the program calls, and hands out a source only once
 * its socket is open.
 */
#include <memory>

#include "Hook.h"
#include "HookSocket.h"
#include "NeverDestroyed.h"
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
    auto source = std::make_unique<TwinkleSource>(socketPath, std::move(lines));
    if (!source->Open(error)) {
        // The unique_ptr still owns the source here and destroys it.
        return nullptr;
    }
    support::KeepForTheProcess(source.get());
    return source.release();
}

}  // namespace tolvane::announce::twinkle

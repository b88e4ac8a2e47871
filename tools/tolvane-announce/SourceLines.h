// Where a call source's own lines go (its connection, the events it read,
// what it skipped): the announcer's one console, in one order with what the
// announcer does to the plug-in.  Callable from any thread.
#pragma once

#include <functional>
#include <string>

namespace tolvane::announce {

using SourceLines = std::function<void(const std::string &line)>;

}  // namespace tolvane::announce

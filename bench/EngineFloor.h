// The floor of the first sound: how long libespeak-ng itself takes from
// being handed a sentence to its first buffer of samples, set up as the
// plug-in's voice sets it up (synchronous synthesis into a callback, its
// default buffers, the "en" voice).  Measured in a child process of its own,
// started before the bench starts any thread, so the engine's process-wide
// state is not shared with the plug-in under test, and asked for each
// announced sentence in the same run, between the calls.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <string>

namespace tolvane::bench {

class EngineFloor {
public:
    // Forks the child; false (with the reason) when it cannot run.
    bool Start(std::string &error);
    // The engine's time to the first buffer of `text` (UTF-8), in ns; -1
    // when the child did not answer.
    int64_t FirstBuffer(const std::string &text);
    void Stop();

private:
    pid_t child_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
};

}  // namespace tolvane::bench

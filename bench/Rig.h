// What the benchmark needs of a plug-in under test: its entry points, a
// voice whose utterances are timed, and the process's CPU time.  The native
// rig links the core with the scripted platform; the Windows rig loads the
// real Tolvane.dll with a fake system voice registered in the process.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "tolvane/PhoneEntryPoints.h"

namespace tolvane::bench {

using Clock = std::chrono::steady_clock;

struct Rig {
    virtual ~Rig() = default;

    // Where the figures come from, for the report.
    virtual std::string Describe() = 0;
    // How long each utterance of the voice takes.
    virtual void SetSpeakDuration(std::chrono::milliseconds duration) = 0;
    virtual std::size_t Utterances() = 0;
    // When utterance `index` entered Speak and when it returned.
    virtual Clock::time_point Begun(std::size_t index) = 0;
    virtual Clock::time_point Ended(std::size_t index) = 0;
    // Forgets the recorded utterances; called only while no worker runs.
    virtual void Forget() = 0;
    // CPU time of the whole process so far, in seconds.
    virtual double ProcessCpuSeconds() = 0;
    // Whether the latency and cost targets are meant for this rig: they are
    // set for the native build.
    virtual bool TargetsApply() = 0;

    // The plug-in's entry points.
    PluginEntryPoints plugin;
};

// The rig of this build; null (with a message on stderr) when it cannot be
// set up.
Rig *MakeRig();

}  // namespace tolvane::bench

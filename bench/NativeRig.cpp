// The native rig: the core linked with the scripted voice and threads.
#include <sys/utsname.h>
#include <time.h>

#include "FakeEdge.h"
#include "Rig.h"

namespace tolvane::bench {
namespace {

class NativeRig : public Rig {
public:
    NativeRig()
    {
        // The core is linked in: every entry point by its own name.
#define TOLVANE_BENCH_TAKE(name, bytes) plugin.name = &::name;
        TOLVANE_ENTRY_POINTS(TOLVANE_BENCH_TAKE)
#undef TOLVANE_BENCH_TAKE
    }

    std::string Describe() override
    {
        utsname name{};
        uname(&name);
        return std::string("native core with the scripted voice (") + name.sysname + " " +
               name.release + ")";
    }
    void SetSpeakDuration(std::chrono::milliseconds duration) override
    {
        duration_ = duration;
        fake::SetSpeakDuration(duration);
    }
    std::size_t Utterances() override { return fake::Utterances().size(); }
    Clock::time_point Begun(std::size_t index) override { return fake::Utterances()[index].begun; }
    Clock::time_point Ended(std::size_t index) override { return fake::Utterances()[index].ended; }
    void Forget() override
    {
        fake::WaitForWorkersToEnd(std::chrono::seconds(10));
        fake::Reset();
        fake::SetSpeakDuration(duration_);  // Reset puts it back to 0
    }
    double ProcessCpuSeconds() override
    {
        timespec used{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
        return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
    }

    bool TargetsApply() override
    {
        return true;
    }

private:
    std::chrono::milliseconds duration_{0};
};

}  // namespace

Rig *MakeRig()
{
    return new NativeRig;
}

}  // namespace tolvane::bench

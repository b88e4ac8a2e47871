// Hosts that call back in: one table of cases, each a host callback that
// calls an entry point from inside it the first time it runs, and the log
// lines of the ring that follows.  Shared by the suite of the native module
// (loaded with dlopen) and the suite of Tolvane.dll under Wine; each supplies
// a ReentryHost for its recording host and speech.
//
// Every case: the host rings for "201" (a lookup registered that describes
// nothing), the callback makes its call, and the ring must end with the
// lines of the case; then a second call must ring and speak again.  A call
// that never returns is a hang: the process is ended with a message, since a
// hung thread cannot be recovered from in-process.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tolvane/PhonePlugin.h"

namespace tolvane::reentry {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Which callback calls back in, on which thread.
enum class Callback {
    SpeakingLine,           // log "TTS SAPI Speaking...\n", worker
    Lookup,                 // number-description lookup, worker
    SpeakFailureLine,       // log "Couldn't speak with voice, ...", worker
    CreatedLine,            // log "Ring thread created.\n", host thread inside Ring(1)
    LastLineWhileStopping,  // log "Tolvane: COM uninitialized.", worker, host waiting in Ring(0)
    LastLineWithoutVoice,   // the same line, no voice held
};

enum class Call { Ring0, Ring1, Disconnect, SetCallState, Connect, SetCallbacks };

struct Case {
    Callback callback;
    Call call;
    // The ring's lines as letters, a regular expression over: C "Ring thread
    // created.\n", S "TTS SAPI Speaking...\n", F the speak-failure line, U
    // "Tolvane: COM uninitialized.", V "Tolvane: Voice created.\n", N
    // "Tolvane: Couldn't create voice.\n", R "Tolvane: Voice released.", L
    // "Phone DLL for TQ58 loaded\n", ? anything else.  A line logged from inside the callback comes
    // after the line that called it.
    const char *lines;
};

// Ending the ring from inside it ends it after the current pass; a ring the
// call leaves alone goes on speaking (S S+: the host waits for a second pass
// before it stops).
inline const Case kCases[] = {
    {Callback::SpeakingLine, Call::Ring0, "CSU"},
    {Callback::SpeakingLine, Call::Ring1, "CSS+U"},
    {Callback::SpeakingLine, Call::Disconnect, "CSRU"},
    {Callback::SpeakingLine, Call::SetCallState, "CSS+U"},
    {Callback::SpeakingLine, Call::Connect, "CSS+U"},
    {Callback::SpeakingLine, Call::SetCallbacks, "CSLS+U"},

    {Callback::Lookup, Call::Ring0, "CSU"},
    {Callback::Lookup, Call::Ring1, "CSS+U"},
    {Callback::Lookup, Call::Disconnect, "CSRU"},
    {Callback::Lookup, Call::SetCallState, "CSS+U"},
    {Callback::Lookup, Call::Connect, "CSS+U"},
    {Callback::Lookup, Call::SetCallbacks, "CSLS+U"},

    // The voice is already given up when the line is logged: Disconnect has
    // nothing to release, Connect creates a new one.
    {Callback::SpeakFailureLine, Call::Ring0, "CSFU"},
    {Callback::SpeakFailureLine, Call::Ring1, "CSFU"},
    {Callback::SpeakFailureLine, Call::Disconnect, "CSFU"},
    {Callback::SpeakFailureLine, Call::SetCallState, "CSFU"},
    // The given-up voice is released only after its line: a speech engine
    // that serves one voice at a time (espeak-ng) refuses the new one (N).
    {Callback::SpeakFailureLine, Call::Connect, "CSF[VN]U"},
    {Callback::SpeakFailureLine, Call::SetCallbacks, "CSFLU"},

    // The worker waits for the creation line before its own first step.
    {Callback::CreatedLine, Call::Ring0, "CU"},
    {Callback::CreatedLine, Call::Ring1, "CSS+U"},
    {Callback::CreatedLine, Call::Disconnect, "CRU"},
    {Callback::CreatedLine, Call::SetCallState, "CSS+U"},
    {Callback::CreatedLine, Call::Connect, "CSS+U"},
    {Callback::CreatedLine, Call::SetCallbacks, "CLSS+U"},

    {Callback::LastLineWhileStopping, Call::Ring0, "CS+U"},
    {Callback::LastLineWhileStopping, Call::Ring1, "CS+U"},
    {Callback::LastLineWhileStopping, Call::Disconnect, "CS+UR"},
    {Callback::LastLineWhileStopping, Call::SetCallState, "CS+U"},
    {Callback::LastLineWhileStopping, Call::Connect, "CS+U"},
    {Callback::LastLineWhileStopping, Call::SetCallbacks, "CS+UL"},

    {Callback::LastLineWithoutVoice, Call::Ring0, "CU"},
    {Callback::LastLineWithoutVoice, Call::Ring1, "CU"},
    {Callback::LastLineWithoutVoice, Call::Disconnect, "CU"},
    {Callback::LastLineWithoutVoice, Call::SetCallState, "CU"},
    {Callback::LastLineWithoutVoice, Call::Connect, "CUV"},
    {Callback::LastLineWithoutVoice, Call::SetCallbacks, "CUL"},
};

inline std::string Name(const Case &c)
{
    static const char *const callbacks[] = {"SpeakingLine",          "Lookup",
                                            "SpeakFailureLine",      "CreatedLine",
                                            "LastLineWhileStopping", "LastLineWithoutVoice"};
    static const char *const calls[] = {"Ring0",        "Ring1",   "Disconnect",
                                        "SetCallState", "Connect", "SetCallbacks"};
    return std::string(callbacks[static_cast<int>(c.callback)]) + "_" +
           calls[static_cast<int>(c.call)];
}

inline char Letter(const std::string &text)
{
    if (text == "Ring thread created.\n") return 'C';
    if (text == "TTS SAPI Speaking...\n") return 'S';
    if (text.rfind("Couldn't speak with voice, rc = ", 0) == 0) return 'F';
    if (text == "Tolvane: COM uninitialized.") return 'U';
    if (text == "Tolvane: Voice created.\n") return 'V';
    if (text == "Tolvane: Couldn't create voice.\n") return 'N';
    if (text == "Tolvane: Voice released.") return 'R';
    if (text == "Phone DLL for TQ58 loaded\n") return 'L';
    return '?';
}

inline std::string Letters(const std::vector<std::string> &texts)
{
    std::string letters;
    for (const std::string &text : texts) {
        letters += Letter(text);
    }
    return letters;
}

// The two builds' recording hosts and speech, as the cases need them.
class ReentryHost {
public:
    virtual ~ReentryHost() = default;

    // SetCallbacks with the recording log and the lookup, as at the start.
    virtual void Register() = 0;
    // Makes the next utterance fail (true) or speak (false).
    virtual void FailNextUtterance(bool fail) = 0;
    // Something that grows with every utterance spoken.
    virtual std::size_t SpokenSoFar() = 0;

    virtual std::vector<std::string> Texts() = 0;
    virtual void ClearLines() = 0;
    // Runs `hook` inside the log callback after each line has been recorded,
    // on the logging thread; an empty hook removes it.
    virtual void OnLine(std::function<void(const std::string &)> hook) = 0;
    // The same for the number-description lookup.
    virtual void OnLookup(std::function<void()> hook) = 0;
};

template <class Plugin>
void MakeCall(Plugin &plugin, ReentryHost &host, Call call)
{
    switch (call) {
        case Call::Ring0:
            plugin.Ring(0);
            break;
        case Call::Ring1:
            plugin.Ring(1);
            break;
        case Call::Disconnect:
            plugin.Disconnect();
            break;
        case Call::SetCallState:
            plugin.SetCallState(1, "202");
            break;
        case Call::Connect:
            plugin.Connect();
            break;
        case Call::SetCallbacks:
            host.Register();
            break;
    }
}

// Generous: nothing here waits this long unless it hangs.
constexpr auto kPatience = 60s;

inline bool WaitFor(ReentryHost &host, const std::function<bool(const std::string &)> &done)
{
    const auto deadline = Clock::now() + kPatience;
    while (!done(Letters(host.Texts()))) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

inline std::size_t CountOf(const std::string &letters, char letter)
{
    std::size_t count = 0;
    for (const char l : letters) {
        count += l == letter ? 1 : 0;
    }
    return count;
}

// Runs `body` on a thread of its own and ends the process if it has not
// returned within the patience: a call into the plug-in hung.
inline void EndsOrAbort(const std::string &what, const std::function<void()> &body)
{
    std::atomic<bool> done{false};
    std::thread runner([&] {
        body();
        done.store(true);
    });
    const auto deadline = Clock::now() + kPatience;
    while (!done.load()) {
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "%s: a call into the plug-in never returned\n", what.c_str());
            std::fflush(stderr);
            std::_Exit(1);
        }
        std::this_thread::sleep_for(5ms);
    }
    runner.join();
}

// One case, from a registered host with everything else as at load.
template <class Plugin>
void Run(Plugin &plugin, ReentryHost &host, const Case &c)
{
    const bool withVoice = c.callback != Callback::LastLineWithoutVoice;
    host.Register();
    if (withVoice) {
        ASSERT_EQ(0, plugin.Connect());
    }
    host.FailNextUtterance(c.callback == Callback::SpeakFailureLine);
    plugin.SetCallState(1, "201");
    host.ClearLines();

    std::atomic<bool> fired{false};
    std::atomic<bool> returned{false};
    auto callBack = [&] {
        if (!fired.exchange(true)) {
            MakeCall(plugin, host, c.call);
            returned.store(true);
        }
    };
    const char trigger = c.callback == Callback::SpeakingLine       ? 'S'
                         : c.callback == Callback::SpeakFailureLine ? 'F'
                         : c.callback == Callback::CreatedLine      ? 'C'
                                                                    : 'U';
    if (c.callback == Callback::Lookup) {
        host.OnLookup(callBack);
    } else {
        host.OnLine([&, trigger](const std::string &text) {
            if (Letter(text) == trigger) {
                callBack();
            }
        });
    }

    std::string letters;
    EndsOrAbort(Name(c), [&] {
        plugin.Ring(1);
        if (c.callback == Callback::LastLineWhileStopping) {
            ASSERT_TRUE(WaitFor(host, [](const std::string &l) { return CountOf(l, 'S') >= 1; }));
        } else {
            ASSERT_TRUE(WaitFor(host, [&](const std::string &) { return returned.load(); }))
                << "the callback did not run";
            // Either the ring has ended, or it goes on to a second pass.
            ASSERT_TRUE(WaitFor(host, [](const std::string &l) {
                return CountOf(l, 'U') >= 1 || CountOf(l, 'S') >= 2;
            }));
        }
        plugin.Ring(0);
        ASSERT_TRUE(WaitFor(host, [](const std::string &l) { return CountOf(l, 'U') >= 1; }));
        ASSERT_TRUE(WaitFor(host, [&](const std::string &) { return returned.load(); }));
        letters = Letters(host.Texts());
    });
    host.OnLine(nullptr);
    host.OnLookup(nullptr);
    EXPECT_TRUE(std::regex_match(letters, std::regex(c.lines)))
        << "lines " << letters << ", expected " << c.lines;

    // A second call rings and speaks again.
    EndsOrAbort(Name(c) + ", second call", [&] {
        plugin.Ring(0);
        host.FailNextUtterance(false);
        plugin.Connect();  // a new voice where the case left none
        plugin.SetCallState(1, "201");
        host.ClearLines();
        const std::size_t spoken = host.SpokenSoFar();
        plugin.Ring(1);
        ASSERT_TRUE(WaitFor(host, [](const std::string &l) { return CountOf(l, 'S') >= 1; }));
        plugin.Ring(0);
        EXPECT_TRUE(std::regex_match(Letters(host.Texts()), std::regex("CS+U")))
            << "second call: " << Letters(host.Texts());
        EXPECT_GT(host.SpokenSoFar(), spoken) << "the second call spoke nothing";
        plugin.Disconnect();
    });
}

// A host that calls exit: the process must end at once, with its code.
enum class ExitFrom {
    LookupWhileHostWaitsInRingZero,  // worker, host thread blocked in Ring(0)
    SpeakingLine,                    // worker, from the log callback
    HostThreadMidUtterance,          // the host's own thread while the worker speaks
};

struct ExitCase {
    const char *name;
    ExitFrom from;
};

inline const ExitCase kExitCases[] = {
    {"LookupWhileHostWaitsInRingZero", ExitFrom::LookupWhileHostWaitsInRingZero},
    {"SpeakingLine", ExitFrom::SpeakingLine},
    {"HostThreadMidUtterance", ExitFrom::HostThreadMidUtterance},
};

constexpr int kExitCode = 42;

}  // namespace tolvane::reentry

// Hosts that call back in: one table of cases, each a host callback that
// calls an entry point from inside it the first time it runs, and the log
// lines of the ring that follows.  Shared by the suite of the native module
// (loaded with dlopen) and the suite of Tolvane.dll under Wine; each supplies
// a ReentryHost for its recording host and speech.
//
// Every case: the host makes a whole call for "201" (a lookup registered that
// describes nothing), the callback makes its call, and the call must log the
// lines of the case; then a second call must ring and speak again.  A call
// that never returns is a hang: the process is ended with a message naming
// the case, since a hung thread cannot be recovered from in-process.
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

#include "tolvane/LogTexts.h"
#include "tolvane/PhonePlugin.h"

namespace tolvane::reentry {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Which callback calls back in, on which thread: every line the plug-in
// logs, and the lookup.
enum class Callback {
    LoadedLine,             // log "Phone DLL for TQ58 loaded\n", host thread inside SetCallbacks
    VoiceCreatedLine,       // log "Tolvane: Voice created.\n", host thread inside Connect
    CreateFailedLine,       // log log_text::kVoiceNotCreated, host thread inside Connect
    CreatedLine,            // log "Ring thread created.\n", host thread inside Ring(1)
    ThreadFailedLine,       // log "Failed to create ring thread.", host thread inside Ring(1)
    SpeakingLine,           // log "TTS SAPI Speaking...\n", worker
    Lookup,                 // number-description lookup, worker
    SpeakFailureLine,       // log "Couldn't speak with voice, ...", worker
    ComFailedLine,          // log log_text::kComNotInitialized, worker
    LastLineWhileStopping,  // log "Tolvane: COM uninitialized.", worker, host waiting in Ring(0)
    LastLineWithoutVoice,   // the same line, no voice held
    VoiceReleasedLine,      // log "Tolvane: Voice released.", host thread inside Disconnect
};

enum class Call { Ring0, Ring1, Disconnect, SetCallState, Connect, SetCallbacks };

struct Case {
    Callback callback;
    Call call;
    // The lines of the whole call as letters, a regular expression over: L
    // "Phone DLL for TQ58 loaded\n", V "Tolvane: Voice created.\n", N
    // log_text::kVoiceNotCreated, C "Ring thread created.\n", T
    // "Failed to create ring thread.", S "TTS SAPI Speaking...\n", F the
    // speak-failure line, I log_text::kComNotInitialized, U
    // "Tolvane: COM uninitialized.", R "Tolvane: Voice released.", ? anything
    // else.  A line logged from inside the callback comes after the line that
    // called it.
    const char *lines;
};

// The host's call (see Run): SetCallbacks (L), Connect (V; N where creation
// fails; none without a voice), SetCallState, Ring(1) (C, then the worker's
// passes S and its last line U; T where the thread cannot be created), Ring(0)
// once the ring has ended by itself or begun a second pass, Disconnect (R).
// Ending the ring from inside it ends it after the current step; a ring the
// call leaves alone goes on speaking (S S+).
inline const Case kCases[] = {
    // SetCallbacks has stored the record when it logs: the calls see it.  A
    // ring started from there waits for the call state, which comes after the
    // voice.
    {Callback::LoadedLine, Call::Ring0, "LVCS+UR"},
    {Callback::LoadedLine, Call::Ring1, "LCVS+UR"},
    {Callback::LoadedLine, Call::Disconnect, "LVCS+UR"},
    {Callback::LoadedLine, Call::SetCallState, "LVCS+UR"},
    {Callback::LoadedLine, Call::Connect, "LVCS+UR"},
    {Callback::LoadedLine, Call::SetCallbacks, "LLVCS+UR"},

    // The voice is held when its line is logged: a second Connect keeps it,
    // Disconnect releases it and the ring finds none.
    {Callback::VoiceCreatedLine, Call::Ring0, "LVCS+UR"},
    {Callback::VoiceCreatedLine, Call::Ring1, "LVCS+UR"},
    {Callback::VoiceCreatedLine, Call::Disconnect, "LVRCU"},
    {Callback::VoiceCreatedLine, Call::SetCallState, "LVCS+UR"},
    {Callback::VoiceCreatedLine, Call::Connect, "LVCS+UR"},
    {Callback::VoiceCreatedLine, Call::SetCallbacks, "LVLCS+UR"},

    // Creation keeps failing: the ring finds no voice.
    {Callback::CreateFailedLine, Call::Ring0, "LNCU"},
    {Callback::CreateFailedLine, Call::Ring1, "LNCU"},
    {Callback::CreateFailedLine, Call::Disconnect, "LNCU"},
    {Callback::CreateFailedLine, Call::SetCallState, "LNCU"},
    {Callback::CreateFailedLine, Call::Connect, "LNNCU"},
    {Callback::CreateFailedLine, Call::SetCallbacks, "LNLCU"},

    // The worker waits for the creation line before its own first step.
    {Callback::CreatedLine, Call::Ring0, "LVCUR"},
    {Callback::CreatedLine, Call::Ring1, "LVCS+UR"},
    {Callback::CreatedLine, Call::Disconnect, "LVCRU"},
    {Callback::CreatedLine, Call::SetCallState, "LVCS+UR"},
    {Callback::CreatedLine, Call::Connect, "LVCS+UR"},
    {Callback::CreatedLine, Call::SetCallbacks, "LVCLS+UR"},

    // No worker exists: nothing is waited for, the ring is idle afterwards.
    {Callback::ThreadFailedLine, Call::Ring0, "LVTR"},
    {Callback::ThreadFailedLine, Call::Ring1, "LVTR"},
    {Callback::ThreadFailedLine, Call::Disconnect, "LVTR"},
    {Callback::ThreadFailedLine, Call::SetCallState, "LVTR"},
    {Callback::ThreadFailedLine, Call::Connect, "LVTR"},
    {Callback::ThreadFailedLine, Call::SetCallbacks, "LVTLR"},

    {Callback::SpeakingLine, Call::Ring0, "LVCSUR"},
    {Callback::SpeakingLine, Call::Ring1, "LVCSS+UR"},
    {Callback::SpeakingLine, Call::Disconnect, "LVCSRU"},
    {Callback::SpeakingLine, Call::SetCallState, "LVCSS+UR"},
    {Callback::SpeakingLine, Call::Connect, "LVCSS+UR"},
    {Callback::SpeakingLine, Call::SetCallbacks, "LVCSLS+UR"},

    {Callback::Lookup, Call::Ring0, "LVCSUR"},
    {Callback::Lookup, Call::Ring1, "LVCSS+UR"},
    {Callback::Lookup, Call::Disconnect, "LVCSRU"},
    {Callback::Lookup, Call::SetCallState, "LVCSS+UR"},
    {Callback::Lookup, Call::Connect, "LVCSS+UR"},
    {Callback::Lookup, Call::SetCallbacks, "LVCSLS+UR"},

    // The voice is already given up when the line is logged: Disconnect has
    // nothing to release, Connect creates a new one.
    {Callback::SpeakFailureLine, Call::Ring0, "LVCSFU"},
    {Callback::SpeakFailureLine, Call::Ring1, "LVCSFU"},
    {Callback::SpeakFailureLine, Call::Disconnect, "LVCSFU"},
    {Callback::SpeakFailureLine, Call::SetCallState, "LVCSFU"},
    // The given-up voice is released only after its line: a speech engine
    // that serves one voice at a time (espeak-ng) refuses the new one (N).
    {Callback::SpeakFailureLine, Call::Connect, "LVCSF(VUR|NU)"},
    {Callback::SpeakFailureLine, Call::SetCallbacks, "LVCSFLU"},

    // The worker ends right after its line; the voice stays held.
    {Callback::ComFailedLine, Call::Ring0, "LVCIR"},
    {Callback::ComFailedLine, Call::Ring1, "LVCIR"},
    {Callback::ComFailedLine, Call::Disconnect, "LVCIR"},
    {Callback::ComFailedLine, Call::SetCallState, "LVCIR"},
    {Callback::ComFailedLine, Call::Connect, "LVCIR"},
    {Callback::ComFailedLine, Call::SetCallbacks, "LVCILR"},

    {Callback::LastLineWhileStopping, Call::Ring0, "LVCS+UR"},
    {Callback::LastLineWhileStopping, Call::Ring1, "LVCS+UR"},
    {Callback::LastLineWhileStopping, Call::Disconnect, "LVCS+UR"},
    {Callback::LastLineWhileStopping, Call::SetCallState, "LVCS+UR"},
    {Callback::LastLineWhileStopping, Call::Connect, "LVCS+UR"},
    {Callback::LastLineWhileStopping, Call::SetCallbacks, "LVCS+ULR"},

    {Callback::LastLineWithoutVoice, Call::Ring0, "LCU"},
    {Callback::LastLineWithoutVoice, Call::Ring1, "LCU"},
    {Callback::LastLineWithoutVoice, Call::Disconnect, "LCU"},
    {Callback::LastLineWithoutVoice, Call::SetCallState, "LCU"},
    {Callback::LastLineWithoutVoice, Call::Connect, "LCUVR"},
    {Callback::LastLineWithoutVoice, Call::SetCallbacks, "LCUL"},

    // The voice is gone when its line is logged: a ring started there finds
    // none, a Connect creates a new one.
    {Callback::VoiceReleasedLine, Call::Ring0, "LVCS+UR"},
    {Callback::VoiceReleasedLine, Call::Ring1, "LVCS+URCU"},
    {Callback::VoiceReleasedLine, Call::Disconnect, "LVCS+UR"},
    {Callback::VoiceReleasedLine, Call::SetCallState, "LVCS+UR"},
    {Callback::VoiceReleasedLine, Call::Connect, "LVCS+URV"},
    {Callback::VoiceReleasedLine, Call::SetCallbacks, "LVCS+URL"},
};

inline std::string Name(const Case &c)
{
    static const char *const callbacks[] = {"LoadedLine",
                                            "VoiceCreatedLine",
                                            "CreateFailedLine",
                                            "CreatedLine",
                                            "ThreadFailedLine",
                                            "SpeakingLine",
                                            "Lookup",
                                            "SpeakFailureLine",
                                            "ComFailedLine",
                                            "LastLineWhileStopping",
                                            "LastLineWithoutVoice",
                                            "VoiceReleasedLine"};
    static const char *const calls[] = {"Ring0",        "Ring1",   "Disconnect",
                                        "SetCallState", "Connect", "SetCallbacks"};
    return std::string(callbacks[static_cast<int>(c.callback)]) + "_" +
           calls[static_cast<int>(c.call)];
}

inline char Letter(const std::string &text)
{
    if (text == log_text::kLoaded) return 'L';
    if (text == log_text::kVoiceCreated) return 'V';
    if (text == log_text::kVoiceNotCreated) return 'N';
    if (text == log_text::kRingThreadCreated) return 'C';
    if (text == log_text::kRingThreadNotCreated) return 'T';
    if (text == log_text::kSpeaking) return 'S';
    if (text.rfind(log_text::kSpeakFailedPrefix, 0) == 0) return 'F';
    if (text == log_text::kComNotInitialized) return 'I';
    if (text == log_text::kComUninitialized) return 'U';
    if (text == log_text::kVoiceReleased) return 'R';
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

// What a case makes fail on purpose, until ClearFaults.
enum class Fault {
    CreateVoice,     // every voice creation fails
    StartThread,     // the next worker thread cannot be created
    JoinApartment,   // the next worker cannot join the apartment
    SpeakUtterance,  // the next utterance fails
};

// The two builds' recording hosts and speech, as the cases need them.
class ReentryHost {
public:
    virtual ~ReentryHost() = default;

    // SetCallbacks with the recording log and the lookup, as at the start.
    virtual void Register() = 0;
    // Makes `fault` happen; false when this host has no way to.
    virtual bool Inject(Fault fault) = 0;
    virtual void ClearFaults() = 0;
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

// Generous: nothing here waits this long unless something is wrong.
constexpr auto kPatience = 15s;
// A call into the plug-in that has not returned after this long hangs.  Well
// inside the test runner's time limit, so a hang is reported as the case's
// failure.
constexpr auto kHang = 20s;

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

// Every ring begun (C) has logged its last line (U, or I).
inline bool RingsEnded(const std::string &letters)
{
    return CountOf(letters, 'U') + CountOf(letters, 'I') >= CountOf(letters, 'C');
}

// Runs `body` on a thread of its own and ends the process if it has not
// returned in time: a call into the plug-in hung, and a hung thread cannot be
// recovered from in-process.
inline void EndsOrAbort(const std::string &what, const std::function<void()> &body)
{
    std::atomic<bool> done{false};
    std::thread runner([&] {
        body();
        done.store(true);
    });
    const auto deadline = Clock::now() + kHang;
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

inline char Trigger(Callback callback)
{
    switch (callback) {
        case Callback::LoadedLine:
            return 'L';
        case Callback::VoiceCreatedLine:
            return 'V';
        case Callback::CreateFailedLine:
            return 'N';
        case Callback::CreatedLine:
            return 'C';
        case Callback::ThreadFailedLine:
            return 'T';
        case Callback::SpeakingLine:
        case Callback::Lookup:
            return 'S';
        case Callback::SpeakFailureLine:
            return 'F';
        case Callback::ComFailedLine:
            return 'I';
        case Callback::LastLineWhileStopping:
        case Callback::LastLineWithoutVoice:
            return 'U';
        case Callback::VoiceReleasedLine:
            return 'R';
    }
    return '?';
}

// One case: the host's whole call, with the callback making its call from
// inside the first time it runs; then a second call must ring and speak.
template <class Plugin>
void Run(Plugin &plugin, ReentryHost &host, const Case &c)
{
    const bool withVoice = c.callback != Callback::LastLineWithoutVoice;
    const struct {
        Callback callback;
        Fault fault;
    } faults[] = {{Callback::CreateFailedLine, Fault::CreateVoice},
                  {Callback::ThreadFailedLine, Fault::StartThread},
                  {Callback::SpeakFailureLine, Fault::SpeakUtterance},
                  {Callback::ComFailedLine, Fault::JoinApartment}};
    for (const auto &f : faults) {
        if (f.callback == c.callback && !host.Inject(f.fault)) {
            GTEST_SKIP() << "this host cannot make that fail";
        }
    }
    // A ring started before the call state waits for it.
    plugin.SetCallState(0, "201");
    host.ClearLines();

    std::atomic<bool> fired{false};
    std::atomic<bool> returned{false};
    auto callBack = [&] {
        if (!fired.exchange(true)) {
            MakeCall(plugin, host, c.call);
            returned.store(true);
        }
    };
    if (c.callback == Callback::Lookup) {
        host.OnLookup(callBack);
    } else {
        const char trigger = Trigger(c.callback);
        host.OnLine([&, trigger](const std::string &text) {
            if (Letter(text) == trigger) {
                callBack();
            }
        });
    }

    const bool firesBeforeRingZero =
        c.callback != Callback::LastLineWhileStopping && c.callback != Callback::VoiceReleasedLine;
    std::string letters;
    EndsOrAbort(Name(c), [&] {
        host.Register();
        if (withVoice) {
            plugin.Connect();
        }
        plugin.SetCallState(1, "201");
        plugin.Ring(1);
        if (firesBeforeRingZero) {
            ASSERT_TRUE(WaitFor(host, [&](const std::string &) { return returned.load(); }))
                << "the callback did not run";
            // Either the ring has ended, or it goes on to a second pass.
            ASSERT_TRUE(WaitFor(
                host, [](const std::string &l) { return RingsEnded(l) || CountOf(l, 'S') >= 2; }));
        } else {
            ASSERT_TRUE(WaitFor(host, [](const std::string &l) { return CountOf(l, 'S') >= 1; }));
        }
        plugin.Ring(0);
        ASSERT_TRUE(WaitFor(host, RingsEnded));
        plugin.Disconnect();
        ASSERT_TRUE(WaitFor(host, [&](const std::string &) { return returned.load(); }))
            << "the callback did not run";
        ASSERT_TRUE(WaitFor(host, RingsEnded));
        letters = Letters(host.Texts());
    });
    host.OnLine(nullptr);
    host.OnLookup(nullptr);
    EXPECT_TRUE(std::regex_match(letters, std::regex(c.lines)))
        << "lines " << letters << ", expected " << c.lines;

    // A second call rings and speaks again.
    EndsOrAbort(Name(c) + ", second call", [&] {
        plugin.Ring(0);
        host.ClearFaults();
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

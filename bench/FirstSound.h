// The figures of the first sound of a call, as the announce benches print
// them: per source, from the call's event read and from the INVITE's arrival
// to the first samples written, each beside its floor measured in the same
// run, and the ratio of the two.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tolvane::bench {

// One call's moments on the steady clock (ns); 0 where not seen.
struct FirstSound {
    int64_t invite = 0;     // the INVITE arrived at the phone's SIP port
    int64_t event = 0;      // the announcer read the call's event
    int64_t spoke = 0;      // the plug-in logged its first "TTS SAPI Speaking..."
    int64_t written = 0;    // the first samples were written into the speech file
    int64_t published = 0;  // its "ringing" event reached a subscriber of the MQTT broker
    int64_t engine = -1;    // libespeak-ng's own time to the first buffer of the sentence
    // The phone's own INVITE -> a trivial call script's start (ns), taken
    // on a call of its own beside this one, for a phone that runs a program
    // per event (Twinkle): its floor in place of INVITE -> event, which
    // holds the hook's start.  -1: not taken.
    int64_t scriptStart = -1;
    double cpu = -1;  // the announcer's CPU time over the call (the process's but the bench's own
                      // threads), in ms
};

// "Incoming call from <description>,   " or "Incoming call,   ", as the
// plug-in composes it.
std::string Sentence(const std::string &number, const std::string &description);

// The sentence the plug-in speaks, from the answers of the lookup it asks.
class SpokenSentence {
public:
    // `lookup` (a host::Lookup), noting the sentence of each answer.
    template <class Lookup>
    Lookup Around(Lookup lookup)
    {
        return
            [this, lookup](const std::string &number, std::string &description, std::string &note) {
                const bool found = lookup(number, description, note);
                std::lock_guard<std::mutex> hold(lock_);
                last_ = Sentence(number, found ? description : std::string());
                return found;
            };
    }

    std::string Last()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return last_;
    }

private:
    std::mutex lock_;
    std::string last_;  // guarded by lock_
};

// Prints the figures of `calls` (those of one source, `name`); `event` names
// what the source's event is.
void PrintFirstSound(const std::string &name, const std::string &event,
                     const std::vector<FirstSound> &calls);

}  // namespace tolvane::bench

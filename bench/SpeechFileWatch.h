// When the voice first writes into the speech file after a moment the bench
// marks (Forget): the first change to the file that inotify reports, which
// is when its first samples of an utterance are written, the first thing a
// listener hears.  Read on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "DescriptorReader.h"
#include "Waiter.h"

namespace tolvane::bench {

class SpeechFileWatch {
public:
    // Notifies `waiter` at the first write after each Forget.
    explicit SpeechFileWatch(Waiter &waiter) : waiter_(waiter) {}
    ~SpeechFileWatch();
    SpeechFileWatch(const SpeechFileWatch &) = delete;
    SpeechFileWatch &operator=(const SpeechFileWatch &) = delete;

    // Watches `path`, which need not exist yet.
    bool Open(const std::string &path, std::string &error);
    void Close();
    // The CPU time its thread has taken, in ms: not the announcer's.
    double CpuMs() { return reader_.CpuMs(); }

    // The steady clock's ns at the first write since Forget; 0: none yet.
    int64_t Written() const { return written_; }
    void Forget() { written_ = 0; }

private:
    void Read();

    Waiter &waiter_;
    int inotify_ = -1;
    std::string name_;
    std::atomic<int64_t> written_{0};
    DescriptorReader reader_;
};

}  // namespace tolvane::bench

// When INVITEs arrive at a phone's SIP port: the kernel's receive time of
// each packet on the loopback whose destination is one of the ports and
// whose payload starts with "INVITE ", read from a packet socket on a thread
// of its own.  Needs CAP_NET_RAW (root); without it Open fails and the
// benches leave the INVITE figures out.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "DescriptorReader.h"

namespace tolvane::bench {

class InviteCapture {
public:
    InviteCapture() = default;
    ~InviteCapture();
    InviteCapture(const InviteCapture &) = delete;
    InviteCapture &operator=(const InviteCapture &) = delete;

    // Starts capturing INVITEs to `ports` (UDP or TCP on 127.0.0.1).
    bool Open(const std::vector<int> &ports, std::string &error);
    void Close();
    // The CPU time its thread has taken, in ms: not the announcer's.
    double CpuMs() { return reader_.CpuMs(); }

    // The arrival of the first INVITE since Forget, on the steady clock (ns
    // since its epoch); 0: none yet.
    int64_t Arrived() const { return arrived_; }
    void Forget() { arrived_ = 0; }

private:
    void Read();

    int socket_ = -1;
    std::vector<int> ports_;
    std::atomic<int64_t> arrived_{0};
    DescriptorReader reader_;
};

}  // namespace tolvane::bench

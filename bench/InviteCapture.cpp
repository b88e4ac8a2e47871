/*
 * Notes when the first INVITE reaches one of the given ports on the loopback. Open binds a packet
 * socket to lo and hands it to the reader thread, which calls Read at each readiness. Read takes
 * one packet, steps over its IP and UDP or TCP headers, and stores the kernel's receive time,
 * converted to the steady clock, in an atomic that keeps it until Forget.
 */
#include "InviteCapture.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <netinet/udp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace tolvane::bench {
namespace {

int64_t Ns(const timespec &at)
{
    return static_cast<int64_t>(at.tv_sec) * 1000000000 + at.tv_nsec;
}

// The steady clock's reading at the real-time instant `real` (ns).
int64_t SteadyAt(int64_t real)
{
    // The age of the instant on the real-time clock is taken off the steady clock's reading: with
    // real time at 1000, the instant at 940 and the steady clock at 500, the result is 440. This
    // holds as long as the real-time clock is not stepped in between.
    timespec now{}, steady{};
    clock_gettime(CLOCK_REALTIME, &now);
    clock_gettime(CLOCK_MONOTONIC, &steady);
    return Ns(steady) - (Ns(now) - real);
}

}  // namespace

InviteCapture::~InviteCapture()
{
    Close();
}

bool InviteCapture::Open(const std::vector<int> &ports, std::string &error)
{
    // Set before the thread starts, since Read goes through the list without a lock.
    ports_ = ports;
    // With SOCK_DGRAM the kernel strips the link-level header, so each packet starts at its IP
    // header.
    socket_ = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (socket_ < 0) {
        error = std::string("no packet socket (") + std::strerror(errno) + ")";
        return false;
    }
    sockaddr_ll loopback{};
    loopback.sll_family = AF_PACKET;
    loopback.sll_protocol = htons(ETH_P_IP);
    loopback.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
    const int on = 1;
    if (bind(socket_, reinterpret_cast<sockaddr *>(&loopback), sizeof loopback) != 0 ||
        setsockopt(socket_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
        error = std::string("cannot capture on lo (") + std::strerror(errno) + ")";
        close(socket_);
        socket_ = -1;
        return false;
    }
    reader_.Start(socket_, [this] { Read(); });
    return true;
}

void InviteCapture::Close()
{
    // The thread must have ended before the descriptor is closed, or it could poll a number that
    // has since been reused.
    reader_.Stop();
    if (socket_ >= 0) {
        close(socket_);
        socket_ = -1;
    }
}

void InviteCapture::Read()
{
    unsigned char packet[65536];
    alignas(cmsghdr) char control[256];
    {
        iovec data{packet, sizeof packet};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t size = recvmsg(socket_, &message, 0);
        if (size < static_cast<ssize_t>(sizeof(iphdr))) {
            return;
        }
        int64_t received = 0;
        for (cmsghdr *c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec at;
                std::memcpy(&at, CMSG_DATA(c), sizeof at);
                received = Ns(at);
            }
        }
        const auto *ip = reinterpret_cast<const iphdr *>(packet);
        // The header length counts 32-bit words: 5 means 20 bytes. The TCP data offset below uses
        // the same unit.
        const std::size_t ipLength = ip->ihl * 4u;
        std::size_t payload = 0;
        int port = 0;
        if (ip->protocol == IPPROTO_UDP && size >= static_cast<ssize_t>(ipLength + 8)) {
            const auto *udp = reinterpret_cast<const udphdr *>(packet + ipLength);
            port = ntohs(udp->dest);
            payload = ipLength + 8;
        } else if (ip->protocol == IPPROTO_TCP && size >= static_cast<ssize_t>(ipLength + 20)) {
            const auto *tcp = reinterpret_cast<const tcphdr *>(packet + ipLength);
            port = ntohs(tcp->dest);
            payload = ipLength + tcp->doff * 4u;
        }
        // The length is checked before the compare reads the payload: with a 20-byte IP and an
        // 8-byte UDP header the payload starts at 28, so the packet needs at least 35 bytes.
        if (received == 0 || payload + 7 > static_cast<std::size_t>(size) ||
            std::find(ports_.begin(), ports_.end(), port) == ports_.end() ||
            std::memcmp(packet + payload, "INVITE ", 7) != 0) {
            return;
        }
        int64_t none = 0;
        // Stores only while the value is still 0, so a retransmitted INVITE does not replace the
        // first arrival.
        arrived_.compare_exchange_strong(none, SteadyAt(received));
    }
}

}  // namespace tolvane::bench

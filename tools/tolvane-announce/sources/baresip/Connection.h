// A TCP connection to baresip's control port, on the sockets of Sockets.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "Sockets.h"

namespace tolvane::announce::baresip {

// Splits "HOST:PORT" ("[::1]:4444" for IPv6).  False when it is not that.
bool SplitHostPort(const std::string &text, std::string &host, std::string &port);

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    // Connects, giving up after `timeoutMs` per address.  False with the
    // reason in `error`.
    bool Open(const std::string &host, const std::string &port, int timeoutMs, std::string &error);
    bool IsOpen() const;

    enum class ReadStatus { kData, kWoken, kClosed, kError };
    // Waits for bytes and reads what is there, at most `size`; kWoken when
    // the wake-up whose handle is `wakeup` (-1: none) was woken first, a
    // signal came or `timeoutMs` passed (-1: no limit).  kClosed when the
    // peer has closed the connection.
    ReadStatus Read(char *buffer, std::size_t size, std::size_t &got, std::intptr_t wakeup,
                    int timeoutMs, std::string &error);
    // Sends all of `data`.  False with the reason in `error`.
    bool Write(const std::string &data, std::string &error);
    void Close();

private:
    net::Socket socket_ = net::kNoSocket;
};

}  // namespace tolvane::announce::baresip

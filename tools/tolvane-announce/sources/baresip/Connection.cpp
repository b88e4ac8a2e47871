/*
 * Splits HOST:PORT text and keeps one TCP connection over the net:: socket calls. Open tries the
 * resolved addresses in turn and keeps the first that connects; Read and Write then use that
 * socket, and without one they fail with "not connected". A failed Read or Write leaves the socket
 * open, so the caller has to Close it or call Open again, which closes it first.
 */
#include "Connection.h"

#include <vector>

namespace tolvane::announce::baresip {

// False may come after host and port were already overwritten, so use them only on true.
bool SplitHostPort(const std::string &text, std::string &host, std::string &port)
{
    std::size_t colon;
    if (!text.empty() && text[0] == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            return false;
        }
        // "[::1]:4444" has its bracket at 4 and its colon at 5, giving host "::1" and port "4444".
        host = text.substr(1, close - 1);
        colon = close + 1;
    } else {
        colon = text.rfind(':');
        // A second colon means an IPv6 address without brackets, where "::1:4444" could be all
        // address, so it is refused.
        if (colon == std::string::npos || text.find(':') != colon) {
            return false;
        }
        host = text.substr(0, colon);
    }
    port = text.substr(colon + 1);
    // Five digits at most keep the value below 100000, so the sum further down cannot overflow.
    if (host.empty() || port.empty() || port.size() > 5) {
        return false;
    }
    unsigned long value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

Connection::~Connection()
{
    Close();
}

bool Connection::IsOpen() const
{
    return socket_ != net::kNoSocket;
}

void Connection::Close()
{
    // Resetting the handle makes a second Close, or the destructor after one, do nothing.
    if (socket_ != net::kNoSocket) {
        net::CloseSocket(socket_);
        socket_ = net::kNoSocket;
    }
}

bool Connection::Open(const std::string &host, const std::string &port, int timeoutMs,
                      std::string &error)
{
    // The old connection goes first, so after a failed Open there is none.
    Close();
    std::vector<net::Endpoint> endpoints;
    if (!net::ResolveTcp(host, port, endpoints, error)) {
        return false;
    }
    error = "no address";
    for (const net::Endpoint &endpoint : endpoints) {
        // Not blocking while it connects, so that a host that does not
        // answer costs at most the timeout.
        const net::Socket s = net::OpenSocket(endpoint);
        if (s == net::kNoSocket) {
            error = net::SocketErrorText(net::LastSocketError());
            continue;
        }
        bool connected = false;
        switch (net::StartConnect(s, endpoint)) {
            case net::ConnectStatus::kConnected:
                connected = true;
                break;
            case net::ConnectStatus::kInProgress: {
                // The timeout applies to each address: with 1000 ms, two silent ones take about
                // two seconds.
                const net::WaitStatus waited = net::WaitForSocket(s, true, -1, timeoutMs);
                if (waited == net::WaitStatus::kReady) {
                    // A finished wait only says that the attempt is over; the socket's own result
                    // tells whether it succeeded.
                    const int failure = net::ConnectResult(s);
                    connected = failure == 0;
                    if (!connected) {
                        error = net::SocketErrorText(failure);
                    }
                } else {
                    error = waited == net::WaitStatus::kTimeout
                                ? "no answer"
                                : net::SocketErrorText(net::LastSocketError());
                }
                break;
            }
            case net::ConnectStatus::kFailed:
                error = net::SocketErrorText(net::LastSocketError());
                break;
        }
        // Back to blocking, since Write has no wait of its own and would take a full send buffer
        // for an error.
        if (connected && net::SetBlocking(s, true)) {
            net::SetNoDelay(s);
            socket_ = s;
            break;
        }
        net::CloseSocket(s);
    }
    return IsOpen();
}

Connection::ReadStatus Connection::Read(char *buffer, std::size_t size, std::size_t &got,
                                        std::intptr_t wakeup, int timeoutMs, std::string &error)
{
    got = 0;
    if (!IsOpen()) {
        error = "not connected";
        return ReadStatus::kError;
    }
    switch (net::WaitForSocket(socket_, false, wakeup, timeoutMs)) {
        case net::WaitStatus::kReady:
            break;
        case net::WaitStatus::kWoken:
        // A timeout is reported as a wake-up too: either way there is no data, and the caller
        // checks its stop flag and its clock again.
        case net::WaitStatus::kTimeout:
            return ReadStatus::kWoken;
        case net::WaitStatus::kError: {
            const int code = net::LastSocketError();
            if (net::Interrupted(code)) {
                return ReadStatus::kWoken;  // a signal: let the caller look at it
            }
            error = net::SocketErrorText(code);
            return ReadStatus::kError;
        }
    }
    const long result = net::ReceiveSome(socket_, buffer, size);
    if (result > 0) {
        got = static_cast<std::size_t>(result);
        return ReadStatus::kData;
    }
    // Zero bytes mean that the peer has closed its side in an orderly way, so no error text is
    // set.
    if (result == 0) {
        return ReadStatus::kClosed;
    }
    const int code = net::LastSocketError();
    if (net::Interrupted(code)) {
        return ReadStatus::kWoken;
    }
    error = net::SocketErrorText(code);
    return ReadStatus::kError;
}

bool Connection::Write(const std::string &data, std::string &error)
{
    std::size_t sent = 0;
    // One send may take only part of the data: if 10 bytes are given and 4 go out, the next round
    // starts at byte 4.
    while (sent < data.size()) {
        if (!IsOpen()) {
            error = "not connected";
            return false;
        }
        const long result = net::SendSome(socket_, data.data() + sent, data.size() - sent);
        if (result < 0) {
            const int code = net::LastSocketError();
            // Interrupted before anything was sent, so the same bytes are tried again.
            if (net::Interrupted(code)) {
                continue;
            }
            error = net::SocketErrorText(code);
            return false;
        }
        sent += static_cast<std::size_t>(result);
    }
    return true;
}

}  // namespace tolvane::announce::baresip

// The system's socket and resolver headers, for the socket code written once
// over both APIs (getaddrinfo and addrinfo are the same in BSD sockets and
// Winsock), and the one primitive of the resolver that differs.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <string>

namespace tolvane::net {

// The resolver's text for getaddrinfo's result `code`.
std::string ResolverErrorText(int code);

}  // namespace tolvane::net

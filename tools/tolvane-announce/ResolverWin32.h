// The resolver's side of the system on Windows, for Resolver.cpp.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

#include "Sockets.h"

namespace tolvane::announce {

// The text for getaddrinfo's result `code`, a Winsock error.
inline std::string ResolverErrorText(int code)
{
    return SocketErrorText(code);
}

}  // namespace tolvane::announce

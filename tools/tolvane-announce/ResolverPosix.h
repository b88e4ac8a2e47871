// The resolver's side of the system on POSIX, for Resolver.cpp.
#pragma once

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace tolvane::announce {

// The text for getaddrinfo's result `code`.
inline std::string ResolverErrorText(int code)
{
    return gai_strerror(code);
}

}  // namespace tolvane::announce

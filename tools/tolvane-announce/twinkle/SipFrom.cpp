#include "SipFrom.h"

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

// libre's headers take the C types as given.
#include <re.h>

#include "Strings.h"
#include "UntrustedText.h"

namespace tolvane::announce::twinkle {
namespace {

std::string Text(const pl &piece)
{
    return piece.p != nullptr ? std::string(piece.p, piece.l) : std::string();
}

}  // namespace

bool ParseSipFrom(const std::string &header, SipFrom &from)
{
    from = SipFrom();
    pl text;
    text.p = header.data();
    text.l = header.size();
    sip_addr address;
    if (header.empty() || sip_addr_decode(&address, &text) != 0 || address.auri.l == 0) {
        return false;
    }
    const std::string uri = Text(address.auri);
    if (uri.find_first_of("<>\"") != std::string::npos) {
        return false;  // an unclosed quote or bracket, not a URI
    }
    from.uri = uri;
    // name-addr: what stands before '<' is the display name.  libre gives a
    // quoted one without its quotes, and of an unquoted one (a list of
    // tokens) only the last token, so that one is taken whole here.
    const std::size_t uriAt = static_cast<std::size_t>(address.auri.p - header.data());
    if (uriAt == 0 || header[uriAt - 1] != '<') {
        return true;  // a bare address: no display name
    }
    const std::string before = host::Trimmed(header.substr(0, uriAt - 1), " \t\r\n");
    if (before.empty()) {
        return true;
    }
    from.hasName = true;
    if (before.front() == '"') {
        from.name = host::UndoQuotedPairs(Text(address.dname));  // empty for ""
    } else {
        from.name = before;
    }
    return true;
}

}  // namespace tolvane::announce::twinkle

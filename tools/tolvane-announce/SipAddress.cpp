/*
 * Splits the text of a SIP address into its URI, display name, number and lookup address.
 * ReadSipUri takes a lone URI, ReadNameAddr an address as headers hold it; both isolate the URI
 * and pass it to ReadUri, which derives number and address together and leaves them empty for a
 * scheme it does not handle. ReadNameAddr reports malformed text by its status, while ReadSipUri
 * has no failure result and just leaves fields empty.
 */
#include "SipAddress.h"

#include <cstddef>

#include "Strings.h"
#include "UntrustedText.h"

namespace tolvane::announce {
namespace {

constexpr char kBlanks[] = " \t\r\n";

std::string PercentDecoded(const std::string &text)
{
    return support::DecodeHexEscapes(text, '%');
}

bool HasControl(const std::string &text)
{
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass for a control
        // character without this cast.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

// The number and the address of a bare URI, from one reading of it.
void ReadUri(const std::string &uri, SipAddress &address)
{
    const std::size_t colon = uri.find(':');
    if (colon == std::string::npos) {
        return;
    }
    const std::string scheme = support::AsciiLowered(uri.substr(0, colon));
    const std::string rest = uri.substr(colon + 1);
    if (scheme == "tel") {
        // Parameters are cut off before decoding, so an escaped ';' (%3B) stays part of the number
        // instead of ending it.
        const std::string subscriber = PercentDecoded(rest.substr(0, rest.find_first_of(";?")));
        address.number = HasControl(subscriber) ? std::string() : subscriber;
        address.address = "tel:" + subscriber;
        return;
    }
    if (scheme != "sip" && scheme != "sips") {
        return;
    }
    // "user[:password]@host...": a telephone-subscriber user part may carry
    // ";" parameters, which belong to the number's context, not to it.
    const std::size_t at = rest.find('@');
    const bool hasUser = at != std::string::npos;
    const std::string userinfo = hasUser ? rest.substr(0, at) : std::string();
    // Cut first, then decoded, as for tel: "al%3Aice:pw" ends at the bare ':' and becomes
    // "al:ice".
    const std::string user = PercentDecoded(userinfo.substr(0, userinfo.find_first_of(":;")));
    const std::string afterUser = hasUser ? rest.substr(at + 1) : rest;
    // A port stays with the host: "H.Example:5060;transport=udp" becomes "h.example:5060".
    const std::string host =
        support::AsciiLowered(afterUser.substr(0, afterUser.find_first_of(";?")));
    address.number = HasControl(user) ? std::string() : user;
    address.address = scheme + ":" + (hasUser ? user + "@" : "") + host;
}

}  // namespace

SipAddress ReadSipUri(const std::string &uri)
{
    SipAddress address;
    address.uri = uri;
    // What stands between '<' and '>' when there are brackets, else the
    // whole text without surrounding blanks.
    const std::size_t open = uri.find('<');
    if (open != std::string::npos) {
        // Without a closing '>' the rest of the text is taken as the URI.
        const std::size_t close = uri.find('>', open + 1);
        ReadUri(
            uri.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1),
            address);
    } else {
        ReadUri(support::Trimmed(uri, kBlanks), address);
    }
    return address;
}

NameAddrStatus ReadNameAddr(const std::string &text, SipAddress &address)
{
    // Cleared here and filled only from a finished `read`, so no failure leaves a half-read
    // address behind.
    address = SipAddress();
    const std::string whole = support::Trimmed(text, kBlanks);
    SipAddress read;
    std::string rest = whole;
    if (!whole.empty() && whole[0] == '"') {
        // A quoted display name: a '\' takes the next byte into it.
        std::size_t at = 1;
        while (at < whole.size() && whole[at] != '"') {
            // In `"Al\"ice"` the backslash at index 3 steps over the quote at 4, and the loop
            // stops at the closing quote, index 8.
            at += whole[at] == '\\' && at + 1 < whole.size() ? 2 : 1;
        }
        if (at >= whole.size()) {
            return NameAddrStatus::kUnclosedQuote;
        }
        read.displayName = support::UndoQuotedPairs(whole.substr(1, at - 1));
        read.hasDisplayName = true;
        rest = support::Trimmed(whole.substr(at + 1), kBlanks);
    } else {
        // An unquoted display name is every token before '<'.
        const std::size_t open = whole.find('<');
        if (open != std::string::npos) {
            read.displayName = support::Trimmed(whole.substr(0, open), kBlanks);
            read.hasDisplayName = !read.displayName.empty();
            rest = whole.substr(open);
        }
    }
    if (!rest.empty() && rest[0] == '<') {
        const std::size_t close = rest.find('>');
        if (close == std::string::npos) {
            return NameAddrStatus::kUnclosedBracket;
        }
        read.uri = rest.substr(1, close - 1);
    } else {
        read.uri = support::Trimmed(rest.substr(0, rest.find(';')), kBlanks);
    }
    // An empty pair of brackets ends here too, as its URI is empty.
    if (read.uri.empty() || read.uri.find_first_of("<>\"") != std::string::npos) {
        return NameAddrStatus::kNoUri;
    }
    ReadUri(read.uri, read);
    address = std::move(read);
    return NameAddrStatus::kRead;
}

}  // namespace tolvane::announce

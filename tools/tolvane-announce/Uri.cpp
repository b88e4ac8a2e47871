/*
 * Takes the caller's number and a normalised address out of a URI, which may stand in angle
 * brackets. NumberFromUri and AddressOfUri each run the same steps on their own: strip the text to
 * the bare address, split off the scheme, cut the user part or subscriber at its delimiters, and
 * only then decode percent escapes, so an escaped delimiter survives as data. ParseUri calls both
 * and keeps no state between them.
 */
#include "Uri.h"

#include <cstddef>

#include "Strings.h"

namespace tolvane::announce {
namespace {

// -1 marks a byte that is no hex digit, which PercentDecode takes to mean that there is no escape.
int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string Lowered(std::string text)
{
    for (char &c : text) {
        c = Lower(c);
    }
    return text;
}

// The bare address: what stands between '<' and '>' when there are brackets,
// else the whole text, without surrounding blanks.
std::string BareAddress(const std::string &uri)
{
    const std::size_t open = uri.find('<');
    if (open != std::string::npos) {
        const std::size_t close = uri.find('>', open + 1);
        // Without a '>' all that follows '<' counts. Blanks inside brackets stay, since only the
        // form without them is trimmed.
        return uri.substr(open + 1,
                          close == std::string::npos ? std::string::npos : close - open - 1);
    }
    return host::Trimmed(uri, " \t\r\n");
}

// kNone stands both for text without a colon and for a scheme not handled here.
enum class Scheme { kNone, kSip, kSips, kTel };

// Splits "scheme:rest".
Scheme SchemeOf(const std::string &address, std::string &rest)
{
    const std::size_t colon = address.find(':');
    if (colon == std::string::npos) {
        return Scheme::kNone;
    }
    const std::string scheme = Lowered(address.substr(0, colon));
    rest = address.substr(colon + 1);
    if (scheme == "sip") {
        return Scheme::kSip;
    }
    if (scheme == "sips") {
        return Scheme::kSips;
    }
    if (scheme == "tel") {
        return Scheme::kTel;
    }
    return Scheme::kNone;
}

bool HasControl(const std::string &text)
{
    for (const char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
    }
    return false;
}

// The user part of a SIP URI's "user[:password]@host..." (a
// telephone-subscriber user part may carry ";" parameters, which belong to
// the number's context, not to it).  Raw, not decoded; `found` tells whether
// the URI has one.
std::string RawUser(const std::string &rest, bool &found)
{
    const std::size_t at = rest.find('@');
    found = at != std::string::npos;
    if (!found) {
        return {};
    }
    const std::string userinfo = rest.substr(0, at);
    // "bob;x=1:pw" gives "bob"; with neither delimiter find_first_of returns npos and the whole
    // userinfo is kept.
    return userinfo.substr(0, userinfo.find_first_of(":;"));
}

}  // namespace

std::string PercentDecode(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two hex digits after its '%', else the '%' is copied as it stands: "5%"
        // and "%zz" come out unchanged.
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            // "%2B" gives 2 * 16 + 11 = 43, a '+'. The output is not scanned again, so "%2541"
            // becomes "%41".
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string NumberFromUri(const std::string &uri)
{
    std::string rest;
    std::string number;
    switch (SchemeOf(BareAddress(uri), rest)) {
        case Scheme::kNone:
            return {};
        case Scheme::kSip:
        case Scheme::kSips: {
            bool found = false;
            // `found` is not looked at: without a user part the number is empty either way.
            number = PercentDecode(RawUser(rest, found));
            break;
        }
        case Scheme::kTel:
            number = PercentDecode(rest.substr(0, rest.find_first_of(";?")));
            break;
    }
    // Tested after decoding, so that a "%0A" in the user part empties the number too.
    return HasControl(number) ? std::string() : number;
}

std::string AddressOfUri(const std::string &uri)
{
    std::string rest;
    const std::string address = BareAddress(uri);
    const Scheme scheme = SchemeOf(address, rest);
    switch (scheme) {
        case Scheme::kNone:
            return {};
        case Scheme::kTel:
            return "tel:" + PercentDecode(rest.substr(0, rest.find_first_of(";?")));
        case Scheme::kSip:
        case Scheme::kSips:
            break;
    }
    bool found = false;
    const std::string user = PercentDecode(RawUser(rest, found));
    const std::string afterUser = found ? rest.substr(rest.find('@') + 1) : rest;
    const std::string host = Lowered(afterUser.substr(0, afterUser.find_first_of(";?")));
    return std::string(scheme == Scheme::kSips ? "sips:" : "sip:") + (found ? user + "@" : "") +
           host;
}

UriParts ParseUri(const std::string &uri)
{
    UriParts parts;
    parts.number = NumberFromUri(uri);
    parts.address = AddressOfUri(uri);
    return parts;
}

}  // namespace tolvane::announce

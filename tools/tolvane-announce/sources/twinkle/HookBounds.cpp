/*
 * Cuts each variable of a hook to a byte limit, so that the message built from them stays under
 * the socket's limit. BoundHookVariables picks the rule by the variable's name: plain text is cut
 * at a character, a call id gets a hash in place of its tail, and a From header is parsed,
 * shortened and rebuilt. A value within its limit comes back unchanged.
 */
#include "HookBounds.h"

#include <cinttypes>
#include <cstdio>

#include "HookSocket.h"
#include "SipAddress.h"
#include "UntrustedText.h"

namespace tolvane::announce::twinkle {
namespace {

// Every bound with its name, its '=' and its NUL (the trigger's bound is
// the profile's too), and room to spare for the hook's own entry: the
// message cannot outgrow its limit.
static_assert(2 * kTriggerKept + kCallIdKept + kFromUserKept + kFromKept + 5 * 32 + 256 <
                  kHookMessageLimit,
              "a hook's bounded message fits the limit");
// The name counts twice because Quoted may put a backslash before each byte; the 8 covers two
// quotes, a blank and two angle brackets. With these limits: 2048 + 4096 + 8 = 6152, within 8192.
static_assert(kFromNameKept * 2 + kFromUriKept + 8 <= kFromKept,
              "a rebuilt From header fits its bound");

// Whether `text` reads as a From header's address.
bool ReadFrom(const std::string &text, SipAddress &from)
{
    return ReadNameAddr(text, from) == NameAddrStatus::kRead;
}

// The quoted string of a display name: '"' and '\' as quoted-pairs.
std::string Quoted(const std::string &name)
{
    std::string quoted = "\"";
    for (const char c : name) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

}  // namespace

void TextHash::Add(const char *data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i) {
        // Without the cast, a byte above 127 in a signed char would be sign-extended and change
        // the upper bits of the hash too.
        value_ ^= static_cast<unsigned char>(data[i]);
        value_ *= 1099511628211ULL;
    }
}

std::string BoundedCallId(const std::string &start, std::uint64_t hashOfWhole, std::size_t length)
{
    if (length <= kCallIdKept) {
        return start.substr(0, length);
    }
    // Holds '#', 16 digits and the NUL. A longer id therefore keeps 1024 - 17 = 1007 bytes of its
    // start and comes out at exactly 1024, which a second pass returns as it is.
    char hash[18];
    std::snprintf(hash, sizeof hash, "#%016" PRIx64, hashOfWhole);
    return start.substr(0, kCallIdKept - (sizeof hash - 1)) + hash;
}

std::string BoundedCallId(const std::string &id)
{
    TextHash hash;
    hash.Add(id.data(), id.size());
    return BoundedCallId(id, hash.Value(), id.size());
}

std::string BoundedFrom(const std::string &header)
{
    if (header.size() <= kFromKept) {
        return header;
    }
    SipAddress from;
    if (ReadFrom(header, from)) {
        const std::string uri = "<" + support::CutAtCharacter(from.uri, kFromUriKept) + ">";
        // Each rebuilt header is read again before it is used, since a cut may leave a URI that no
        // longer parses. The name goes first: a header that fails with it is tried as the bare
        // URI, and then the raw start is the last resort.
        SipAddress again;
        if (from.hasDisplayName) {
            const std::string named =
                Quoted(support::CutAtCharacter(from.displayName, kFromNameKept)) + " " + uri;
            if (ReadFrom(named, again)) {
                return named;
            }
        }
        if (ReadFrom(uri, again)) {
            return uri;
        }
    }
    return support::CutAtCharacter(header, kFromKept);
}

void BoundHookVariables(std::map<std::string, std::string> &variables)
{
    // Only values change, never keys, so the map can be edited while it is walked. The last branch
    // takes every other name, so a variable added without a rule of its own is cut to 64 bytes.
    for (auto &variable : variables) {
        std::string &value = variable.second;
        if (variable.first == "SIP_CALL_ID") {
            value = BoundedCallId(value);
        } else if (variable.first == "SIP_FROM") {
            value = BoundedFrom(value);
        } else if (variable.first == "SIP_FROM_USER") {
            value = support::CutAtCharacter(value, kFromUserKept);
        } else {
            value = support::CutAtCharacter(value, kTriggerKept);
        }
    }
}

}  // namespace tolvane::announce::twinkle

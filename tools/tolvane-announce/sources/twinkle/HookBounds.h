// What a hook sends, bounded: whatever Twinkle hands its call scripts, one
// message stays within kHookMessageLimit, so the trigger and the call id of
// every event arrive.  The caller's text is cut; a long call id keeps its
// start and a hash of the whole, so every event of one call still names the
// same call, and the announcer, which reads a message too large the same
// way, ends the call such a message names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace tolvane::announce::twinkle {

// The most bytes of each variable a hook sends.
constexpr std::size_t kTriggerKept = 64;
constexpr std::size_t kCallIdKept = 1024;
constexpr std::size_t kFromUserKept = 1024;
// SIP_FROM whole up to kFromKept bytes; a longer one is sent as its display
// name and URI, cut to their own bounds.
constexpr std::size_t kFromKept = 8192;
constexpr std::size_t kFromNameKept = 1024;
constexpr std::size_t kFromUriKept = 4096;

// 64-bit FNV-1a over text given piece by piece.
class TextHash {
public:
    void Add(const char *data, std::size_t size);
    std::uint64_t Value() const { return value_; }

private:
    std::uint64_t value_ = 14695981039346656037ULL;
};

// A call id as hook and announcer keep it: whole up to kCallIdKept bytes,
// else its start, '#' and the hash of the whole in 16 hex digits, in
// kCallIdKept bytes (so a bounded id is its own bound).  `start` holds at
// least the first kCallIdKept bytes of an id of `length` bytes whose hash
// is `hashOfWhole`.
std::string BoundedCallId(const std::string &start, std::uint64_t hashOfWhole, std::size_t length);
std::string BoundedCallId(const std::string &id);

// SIP_FROM within kFromKept bytes: a longer header becomes
// "NAME" <URI> with both cut at a whole character, or, when it cannot be
// read, its own start.
std::string BoundedFrom(const std::string &header);

// Every variable a hook sends cut to its bound.
void BoundHookVariables(std::map<std::string, std::string> &variables);

}  // namespace tolvane::announce::twinkle

/*
 * Splits a stream of NAME=VALUE entries, each ended by a NUL, while it arrives in pieces cut at
 * arbitrary places. Feed keeps the raw bytes for Variables and also runs them through Name and
 * Value, which switch by inValue_ and carry a half-read entry over to the next piece. That second
 * path gathers the call id on its own, so CallId still works once the raw bytes are gone.
 */
#include "HookReader.h"

#include <algorithm>
#include <cstring>

#include "HookSocket.h"

namespace tolvane::announce::twinkle {
namespace {

// Longer than the name of any variable a hook sends.
constexpr std::size_t kNameKept = 64;
constexpr const char *kCallIdName = "SIP_CALL_ID";

}  // namespace

bool HookReader::TooLarge() const
{
    // A message of exactly the limit is still whole.
    return size_ > kHookMessageLimit;
}

void HookReader::Feed(const char *data, std::size_t size)
{
    if (size_ + size <= kHookMessageLimit) {
        message_.append(data, size);
    } else {
        // The swap frees the memory, which clear() need not do. With 60000 bytes held, a piece of
        // 6000 makes 66000, over 65536; size_ only grows, so nothing is stored again.
        std::string().swap(message_);
    }
    size_ += size;
    std::size_t at = 0;
    while (at < size) {
        if (inValue_) {
            Value(data, size, at);
        } else {
            Name(data, size, at);
        }
    }
}

void HookReader::Name(const char *data, std::size_t size, std::size_t &at)
{
    const char *end =
        std::find_if(data + at, data + size, [](char c) { return c == '=' || c == '\0'; });
    const std::size_t length = static_cast<std::size_t>(end - (data + at));
    // With 60 bytes held and 10 arriving, room is 4: four are kept and nameTooLong_ records the
    // loss.
    const std::size_t room = kNameKept - std::min(kNameKept, name_.size());
    name_.append(data + at, std::min(length, room));
    nameTooLong_ = nameTooLong_ || length > room;
    at += length;
    if (at == size) {
        return;
    }
    if (data[at] == '=') {
        inValue_ = true;
        // Once one id has arrived whole, later entries of the same name are passed over.
        inId_ = !idWhole_ && !nameTooLong_ && name_ == kCallIdName;
        if (inId_) {
            idStart_.clear();
            idHash_ = TextHash();
            idLength_ = 0;
        }
    } else {
        name_.clear();  // an entry without '=': not a variable
        nameTooLong_ = false;
    }
    ++at;
}

void HookReader::Value(const char *data, std::size_t size, std::size_t &at)
{
    const void *nul = std::memchr(data + at, '\0', size - at);
    const std::size_t length =
        nul != nullptr ? static_cast<std::size_t>(static_cast<const char *>(nul) - (data + at))
                       : size - at;
    if (inId_) {
        // idStart_ never exceeds kCallIdKept, so the subtraction cannot wrap. The hash and length
        // cover every byte: an id of 3000 bytes keeps 1024 here but hashes all 3000, as
        // BoundedCallId expects.
        idStart_.append(data + at, std::min(length, kCallIdKept - idStart_.size()));
        idHash_.Add(data + at, length);
        idLength_ += length;
    }
    at += length;
    if (nul != nullptr) {
        idWhole_ = idWhole_ || inId_;
        inValue_ = false;
        inId_ = false;
        name_.clear();
        nameTooLong_ = false;
        ++at;
    }
}

bool HookReader::Variables(std::map<std::string, std::string> &variables) const
{
    return !TooLarge() && DecodeHookMessage(message_, variables);
}

std::string HookReader::CallId() const
{
    // An id still without its NUL is withheld, since part of an id would name a different call.
    return idWhole_ ? BoundedCallId(idStart_, idHash_.Value(), idLength_) : std::string();
}

}  // namespace tolvane::announce::twinkle

// One hook's message as it arrives on the Twinkle socket, read piece by
// piece in bounded memory: whole up to kHookMessageLimit bytes; of a longer
// one (which no hook sends) only the call id its SIP_CALL_ID entry names is
// kept, bounded as a hook bounds it, so the call it names can still end.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "HookBounds.h"

namespace tolvane::announce::twinkle {

class HookReader {
public:
    void Feed(const char *data, std::size_t size);

    std::size_t Size() const { return size_; }
    bool TooLarge() const;
    // The variables of a whole message within the limit; false when it is
    // too large or not a hook's message.
    bool Variables(std::map<std::string, std::string> &variables) const;
    // The call id of the first whole SIP_CALL_ID entry, bounded; empty
    // when none has arrived.
    std::string CallId() const;

private:
    void Name(const char *data, std::size_t size, std::size_t &at);
    void Value(const char *data, std::size_t size, std::size_t &at);

    std::string message_;  // while within the limit
    std::size_t size_ = 0;
    // The entry being read.
    std::string name_;  // at most kNameKept bytes
    bool nameTooLong_ = false;
    bool inValue_ = false;
    bool inId_ = false;
    // The call id.
    std::string idStart_;  // at most kCallIdKept bytes
    TextHash idHash_;
    std::size_t idLength_ = 0;
    bool idWhole_ = false;
};

}  // namespace tolvane::announce::twinkle

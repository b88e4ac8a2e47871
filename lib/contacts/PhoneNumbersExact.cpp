// The matcher's number forms where the build has no phone-number library:
// a number matches only as written, separators aside.
#include "PhoneNumbers.h"

namespace tolvane::contacts {

const char *NumberMatching()
{
    return "Numbers match only as written, separators aside: this build has no\n"
           "phone-number library, and --region changes nothing.";
}

bool IsKnownRegion(const std::string &region)
{
    (void)region;
    return true;
}

PhoneNumbers::Key PhoneNumbers::KeyOf(const std::string &number) const
{
    Key key;
    const std::string compact = Compact(number);
    if (compact.empty()) {
        return key;
    }
    for (std::size_t i = 0; i < compact.size(); ++i) {
        const char c = compact[i];
        if (!((c >= '0' && c <= '9') || c == '*' || c == '#' || (c == '+' && i == 0))) {
            return key;
        }
    }
    key.kind = Key::Kind::kBare;
    key.national = compact;
    return key;
}

}  // namespace tolvane::contacts

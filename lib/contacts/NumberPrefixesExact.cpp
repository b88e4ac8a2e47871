// Number prefixes where the build has no phone-number library: a prefix
// with a country code matches numbers written with it, as written.
#include "NumberPrefixes.h"

namespace tolvane::contacts {

std::string NumberPrefixes::International(const std::string &compact, bool prefix) const
{
    (void)compact;
    (void)prefix;
    return {};  // the written form says it all
}

}  // namespace tolvane::contacts

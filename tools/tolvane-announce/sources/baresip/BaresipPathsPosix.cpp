/*
 * Builds the path from HOME; when HOME is unset or empty, the path is empty.
 */
#include <cstdlib>

#include "BaresipPaths.h"

namespace tolvane::announce::baresip {

std::string DefaultContactsPath()
{
    const char *home = std::getenv("HOME");
    return home != nullptr && *home != '\0' ? std::string(home) + "/.baresip/contacts"
                                            : std::string();
}

}  // namespace tolvane::announce::baresip

/*
 * Builds the path from APPDATA, with backslashes; when APPDATA is unset or empty, the path is
 * empty.
 */
#include <cstdlib>

#include "BaresipPaths.h"

namespace tolvane::announce::baresip {

std::string DefaultContactsPath()
{
    const char *appData = std::getenv("APPDATA");
    return appData != nullptr && *appData != '\0' ? std::string(appData) + "\\baresip\\contacts"
                                                  : std::string();
}

}  // namespace tolvane::announce::baresip

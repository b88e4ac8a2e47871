// The system's error texts on POSIX.
#include <cstring>

#include "SystemError.h"

namespace tolvane::support {

std::string SystemErrorText(unsigned long code)
{
    return std::strerror(static_cast<int>(code));
}

bool UnderWine()
{
    return false;
}

}  // namespace tolvane::support

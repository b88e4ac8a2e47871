// Windows has no SIGUSR1 or SIGUSR2: quiet hours only.
#include "QuietSignals.h"

namespace tolvane::announce {

bool StartQuietSignals()
{
    return false;
}

}  // namespace tolvane::announce

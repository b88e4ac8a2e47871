// No desktop notifications in the Windows build: --notify is refused there
// (see Options.cpp).
#include "Notifier.h"

namespace tolvane::announce {

bool NotificationsBuilt()
{
    return false;
}

Notifier *OpenNotifier(const SourceLines &say)
{
    (void)say;
    return nullptr;
}

}  // namespace tolvane::announce

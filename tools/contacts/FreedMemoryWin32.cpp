#include "FreedMemory.h"

namespace tolvane::host {

void ReturnFreedMemory()
{
    // The process heap gives back what is freed by itself.
}

}  // namespace tolvane::host

#include "FreedMemory.h"

namespace tolvane::contacts {

void ReturnFreedMemory()
{
    // The process heap gives back what is freed by itself.
}

}  // namespace tolvane::contacts

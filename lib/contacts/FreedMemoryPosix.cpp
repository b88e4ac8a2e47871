#include "FreedMemory.h"

#include <cstdlib>  // which C library this is
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tolvane::contacts {

void ReturnFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace tolvane::contacts

// Giving the system back the memory a big book took, once it is freed: the
// allocator keeps what a thread freed for that thread otherwise, and a book
// read again every so often would hold the process at its largest.  Only
// the GNU C library's malloc is told (malloc_trim); Windows' process heap
// gives back what is freed by itself.  What differs is the C library, not
// the system, so it is told apart here rather than by a file per system.
#pragma once

#include <cstdlib>  // which C library this is
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tolvane::contacts {

inline void ReturnFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace tolvane::contacts

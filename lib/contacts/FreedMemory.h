// Giving the system back the memory a big book took, once it is freed: the
// allocator keeps what a thread freed for that thread otherwise, and a book
// read again every so often would hold the process at its largest.
// FreedMemoryPosix.cpp (glibc's malloc_trim) and FreedMemoryWin32.cpp.
#pragma once

namespace tolvane::contacts {

void ReturnFreedMemory();

}  // namespace tolvane::contacts

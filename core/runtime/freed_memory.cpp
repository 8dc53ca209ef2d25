#include "core/runtime/freed_memory.h"

#include <cstdlib>  // brings in the C library's own macros, __GLIBC__ among them
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tavro {

void releaseFreedMemory() {
#if defined(__GLIBC__)
    // Every arena, not only the calling thread's: the work that freed the
    // memory ran on other threads.
    ::malloc_trim(0);
#endif
}

}  // namespace tavro

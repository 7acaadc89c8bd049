/*
 * Returns the allocator's unused memory to the system under glibc, and does nothing elsewhere.
 */
#include "platform/memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tavrik::platform {

void releaseFreeMemory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace tavrik::platform

#include <malloc.h>

#include "platform/memory.hpp"

namespace tavrik::platform {

void releaseFreeMemory() {
  // The C runtime's heap gives free blocks back to the system.
  ::_heapmin();
}

}  // namespace tavrik::platform

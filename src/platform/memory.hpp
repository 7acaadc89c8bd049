#pragma once
// The process's own memory.

namespace tavrik::platform {

// Hands memory that the allocator holds but no longer uses back to the system, where the
// allocator allows it (after a large parse has been freed, for example).
void releaseFreeMemory();

}  // namespace tavrik::platform

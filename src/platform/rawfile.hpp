#pragma once
// The one OS-specific primitive the core file helpers need. Kept free of core types so that the
// core library can compile it in (the platform library itself builds on core).

#include <cstdio>
#include <string>
#include <string_view>

namespace tavrik::platform {

// Creates or truncates `path` with `mode` (POSIX permission bits), writes `content` whole and,
// when `sync`, flushes it to stable storage before closing. Returns 0 or an errno value.
int writeWholeFile(const std::string& path, std::string_view content, unsigned mode, bool sync);

// Flushes a stream's buffer and the file under it to stable storage. Returns 0 or an errno value.
int syncStream(std::FILE* f);

}  // namespace tavrik::platform

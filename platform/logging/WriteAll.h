#pragma once
// Writing a whole buffer to a descriptor, for the outputs that write lines themselves.
//
// Thread safety: safe anywhere, signal handlers included (no locks, no allocation).

#include <cstddef>

namespace platform::logging {

// Writes the `size` bytes at `data` to `fd` with write(2), going on after interruptions and
// partial writes; stops silently at the first failure (a log line that cannot be written is lost).
void writeAll(int fd, const char* data, std::size_t size);

}  // namespace platform::logging

#include "matter-daemon/rpc/FrameMemory.h"

#include <malloc.h>

namespace rpc {

bool keepFrameMemoryForReuse() {
  // Fixed values also end the allocator's own adjustment of them, which would otherwise trim
  // the heap just after each large frame.
  const bool mapped = ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kReusedBlockLimit)) == 1;
  const bool trimmed = ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreeMemory)) == 1;
  return mapped && trimmed;
}

}  // namespace rpc

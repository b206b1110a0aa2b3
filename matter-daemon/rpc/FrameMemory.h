#pragma once
// How the process's allocator treats the frame buffers of the RPC layer. Every received frame and
// every answer gets a zeroed heap buffer of its own that is released at once; left to its
// defaults, the C library hands large freed blocks back to the system and maps fresh pages for
// the next frame, whose first touch then costs more than the bytes themselves.
//
// Thread safety: call once at start-up, before frames are served.

#include <cstddef>

namespace rpc {

// Blocks up to this size come from the heap and stay with the process once freed.
inline constexpr std::size_t kReusedBlockLimit = 4 * 1024 * 1024;
// Freed memory at the top of the heap is handed back beyond this.
inline constexpr std::size_t kKeptFreeMemory = 8 * 1024 * 1024;

// Sets the C library's allocator to keep freed blocks of up to kReusedBlockLimit bytes for reuse,
// holding at most about kKeptFreeMemory bytes free; larger frames are mapped and unmapped as
// before. Returns false when the allocator refused a setting (the defaults then stay).
bool keepFrameMemoryForReuse();

}  // namespace rpc

#pragma once
// A zeroed heap buffer of bytes from calloc, which hands out large blocks as fresh zero pages, so
// zeroing them costs no pass over the memory.
//
// Thread safety: a plain owning pointer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace rpc {

struct FreeDeleter {
  void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};

using ZeroedBuffer = std::unique_ptr<std::uint8_t, FreeDeleter>;

// `size` zeroed bytes, or null when they cannot be had.
inline ZeroedBuffer allocateZeroed(std::size_t size) {
  return ZeroedBuffer(static_cast<std::uint8_t*>(std::calloc(size, 1)));
}

}  // namespace rpc

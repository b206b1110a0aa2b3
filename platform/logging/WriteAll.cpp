/*
 * Advances through the buffer by whatever each write(2) accepts.
 */
#include "platform/logging/WriteAll.h"

#include <unistd.h>

#include <cerrno>

namespace platform::logging {

void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    // Zero also ends the loop, since retrying without progress could spin forever.
    if (written <= 0) return;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace platform::logging

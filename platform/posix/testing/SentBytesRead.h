#pragma once
// For tests that must know their peer has read what they sent: a socket closed with bytes
// still unread resets the connection instead of ending it, and a signal sent meanwhile can
// reach the peer before the bytes do.

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <chrono>
#include <thread>

namespace platform::posix::testing {

// Waits until the stream socket `fd` holds nothing its peer has not read yet. False when
// `limit` passes first or the socket cannot tell.
inline bool waitUntilSentBytesAreRead(int fd, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int unread = 0;
    if (::ioctl(fd, SIOCOUTQ, &unread) != 0) return false;
    if (unread == 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

}  // namespace platform::posix::testing

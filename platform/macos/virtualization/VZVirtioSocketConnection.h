#pragma once
// Stand-in for the Virtualization framework's virtio socket connection: one open stream between
// the host and a port of the guest.

#include <cstdint>

namespace platform::macos {

// Owns its descriptor: close() or destruction closes it, exactly once. Not for concurrent use; a
// connection belongs to the queue of the device that made it.
class VZVirtioSocketConnection {
 public:
  // Takes ownership of `fileDescriptor`, a connected stream socket.
  explicit VZVirtioSocketConnection(int fileDescriptor);
  ~VZVirtioSocketConnection();
  VZVirtioSocketConnection(const VZVirtioSocketConnection&) = delete;
  VZVirtioSocketConnection& operator=(const VZVirtioSocketConnection&) = delete;

  // The connected descriptor, still owned by the connection; -1 once closed. Whoever needs it
  // beyond close() takes a duplicate.
  int fileDescriptor() const { return fileDescriptor_; }

  // Closes the descriptor. Later calls do nothing.
  void close();

 private:
  int fileDescriptor_;
};

}  // namespace platform::macos

/*
 * Closes the owned descriptor once: close() sets it to -1, so the destructor or a repeated close()
 * cannot hit a reused number.
 */
#include "platform/macos/virtualization/VZVirtioSocketConnection.h"

#include <unistd.h>

namespace platform::macos {

VZVirtioSocketConnection::VZVirtioSocketConnection(int fileDescriptor)
    : fileDescriptor_(fileDescriptor) {}

VZVirtioSocketConnection::~VZVirtioSocketConnection() { close(); }

void VZVirtioSocketConnection::close() {
  if (fileDescriptor_ < 0) return;
  ::close(fileDescriptor_);
  fileDescriptor_ = -1;
}

}  // namespace platform::macos

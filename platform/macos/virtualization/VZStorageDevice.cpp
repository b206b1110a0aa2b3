/*
 * Checks a disk image by opening it once in the mode it will be used in.
 */
#include "platform/macos/virtualization/VZStorageDevice.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/macos/virtualization/VZError.h"

namespace platform::macos {

VZDiskImageStorageDeviceAttachment::VZDiskImageStorageDeviceAttachment(std::filesystem::path url, bool readOnly)
    : url_(std::move(url)), readOnly_(readOnly) {
  // The descriptor serves only this check and is closed at once; later users open the image again
  // by its path.
  const int fd = ::open(url_.c_str(), (readOnly_ ? O_RDONLY : O_RDWR) | O_CLOEXEC);
  if (fd < 0) {
    throw VZError(VZError::Code::fileOpenFailed,
                  "The disk image \"" + url_.string() + "\" could not be opened: " + std::strerror(errno));
  }
  ::close(fd);
}

}  // namespace platform::macos

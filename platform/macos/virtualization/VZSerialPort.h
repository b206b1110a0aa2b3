#pragma once
// A virtio console serial port whose attachment is a pair of file handles: what the guest
// writes to its console goes to the writing handle; the reading handle (optional) would feed
// its input. The attachment keeps both handles open while it exists.
//
// Thread safety: plain objects, used by one thread at a time.

#include <memory>

#include "platform/macos/foundation/FileHandle.h"

namespace platform::macos {

class VZFileHandleSerialPortAttachment {
 public:
  // Either handle may be null ("no handle").
  VZFileHandleSerialPortAttachment(std::shared_ptr<FileHandle> fileHandleForReading,
                                   std::shared_ptr<FileHandle> fileHandleForWriting)
      : reading_(std::move(fileHandleForReading)), writing_(std::move(fileHandleForWriting)) {}
  const std::shared_ptr<FileHandle>& fileHandleForReading() const { return reading_; }
  const std::shared_ptr<FileHandle>& fileHandleForWriting() const { return writing_; }

 private:
  std::shared_ptr<FileHandle> reading_;
  std::shared_ptr<FileHandle> writing_;
};

class VZVirtioConsoleDeviceSerialPortConfiguration {
 public:
  void setAttachment(std::shared_ptr<VZFileHandleSerialPortAttachment> attachment) { attachment_ = std::move(attachment); }
  const std::shared_ptr<VZFileHandleSerialPortAttachment>& attachment() const { return attachment_; }

 private:
  std::shared_ptr<VZFileHandleSerialPortAttachment> attachment_;
};

}  // namespace platform::macos

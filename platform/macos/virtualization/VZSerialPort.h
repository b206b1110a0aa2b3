#pragma once
// A virtio console serial port whose attachment is a pair of file handles: what the guest
// writes to its console goes to the writing handle; the reading handle (optional) would feed
// its input. The descriptors stay owned by the handles they come from.
//
// Thread safety: plain objects, used by one thread at a time.

#include <memory>

namespace platform::macos {

class VZFileHandleSerialPortAttachment {
 public:
  // -1 stands for "no handle".
  VZFileHandleSerialPortAttachment(int fileDescriptorForReading, int fileDescriptorForWriting)
      : reading_(fileDescriptorForReading), writing_(fileDescriptorForWriting) {}
  int fileDescriptorForReading() const { return reading_; }
  int fileDescriptorForWriting() const { return writing_; }

 private:
  int reading_;
  int writing_;
};

class VZVirtioConsoleDeviceSerialPortConfiguration {
 public:
  void setAttachment(std::shared_ptr<VZFileHandleSerialPortAttachment> attachment) { attachment_ = std::move(attachment); }
  const std::shared_ptr<VZFileHandleSerialPortAttachment>& attachment() const { return attachment_; }

 private:
  std::shared_ptr<VZFileHandleSerialPortAttachment> attachment_;
};

}  // namespace platform::macos

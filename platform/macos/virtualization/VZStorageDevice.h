#pragma once
// Block storage: a disk-image attachment (checked when made: the file must open, for writing
// too unless read-only) inside a virtio block device. The guest learns each image's path and
// mode from its environment.
//
// Thread safety: plain objects, used by one thread at a time.

#include <filesystem>
#include <memory>

namespace platform::macos {

class VZDiskImageStorageDeviceAttachment {
 public:
  // Throws VZError (fileOpenFailed) with the system's reason when the image cannot be opened.
  VZDiskImageStorageDeviceAttachment(std::filesystem::path url, bool readOnly);

  const std::filesystem::path& url() const { return url_; }
  bool isReadOnly() const { return readOnly_; }

 private:
  std::filesystem::path url_;
  bool readOnly_;
};

class VZVirtioBlockDeviceConfiguration {
 public:
  explicit VZVirtioBlockDeviceConfiguration(std::shared_ptr<VZDiskImageStorageDeviceAttachment> attachment)
      : attachment_(std::move(attachment)) {}
  const std::shared_ptr<VZDiskImageStorageDeviceAttachment>& attachment() const { return attachment_; }

 private:
  std::shared_ptr<VZDiskImageStorageDeviceAttachment> attachment_;
};

}  // namespace platform::macos

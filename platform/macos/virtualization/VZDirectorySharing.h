#pragma once
// A host folder shared with the guest under a tag, on a virtio file-system device.
//
// Thread safety: plain objects, used by one thread at a time.

#include <filesystem>
#include <memory>
#include <string>

namespace platform::macos {

class VZSharedDirectory {
 public:
  VZSharedDirectory(std::filesystem::path url, bool readOnly) : url_(std::move(url)), readOnly_(readOnly) {}
  const std::filesystem::path& url() const { return url_; }
  bool isReadOnly() const { return readOnly_; }

 private:
  std::filesystem::path url_;
  bool readOnly_;
};

class VZSingleDirectoryShare {
 public:
  explicit VZSingleDirectoryShare(VZSharedDirectory directory) : directory_(std::move(directory)) {}
  const VZSharedDirectory& directory() const { return directory_; }

 private:
  VZSharedDirectory directory_;
};

class VZVirtioFileSystemDeviceConfiguration {
 public:
  explicit VZVirtioFileSystemDeviceConfiguration(std::string tag) : tag_(std::move(tag)) {}
  const std::string& tag() const { return tag_; }
  void setShare(std::shared_ptr<VZSingleDirectoryShare> share) { share_ = std::move(share); }
  const std::shared_ptr<VZSingleDirectoryShare>& share() const { return share_; }

 private:
  std::string tag_;
  std::shared_ptr<VZSingleDirectoryShare> share_;
};

}  // namespace platform::macos

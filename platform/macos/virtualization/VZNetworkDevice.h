#pragma once
// Network device configuration (virtio, with a MAC address and an attachment) and the running
// machine's network device, whose attachment may be replaced while the machine runs.
//
// The stand-in never bridges onto a real network: a bridged attachment only records which host
// interface was chosen. The guest's own link is made by the machine (see VZVirtualMachine.h).
//
// Thread safety: configurations are plain objects used by one thread at a time; a running
// device belongs to its machine's queue.

#include <functional>
#include <memory>

#include "platform/macos/virtualization/VZBridgedNetworkInterface.h"
#include "platform/macos/virtualization/VZMACAddress.h"

namespace platform::macos {

class VZNetworkDeviceAttachment {
 public:
  virtual ~VZNetworkDeviceAttachment() = default;
};

class VZBridgedNetworkDeviceAttachment final : public VZNetworkDeviceAttachment {
 public:
  explicit VZBridgedNetworkDeviceAttachment(VZBridgedNetworkInterface interface)
      : interface_(std::move(interface)) {}
  const VZBridgedNetworkInterface& interface() const { return interface_; }

 private:
  VZBridgedNetworkInterface interface_;
};

class VZVirtioNetworkDeviceConfiguration {
 public:
  // Starts with no attachment and a random locally administered MAC address.
  VZVirtioNetworkDeviceConfiguration();

  void setAttachment(std::shared_ptr<VZNetworkDeviceAttachment> attachment) { attachment_ = std::move(attachment); }
  const std::shared_ptr<VZNetworkDeviceAttachment>& attachment() const { return attachment_; }
  void setMACAddress(const VZMACAddress& address) { macAddress_ = address; }
  const VZMACAddress& macAddress() const { return macAddress_; }

 private:
  std::shared_ptr<VZNetworkDeviceAttachment> attachment_;
  VZMACAddress macAddress_;
};

// A network device of a machine made from a configuration. Only on the machine's queue.
class VZNetworkDevice {
 public:
  using AttachmentObserver = std::function<void(const VZNetworkDeviceAttachment*)>;

  VZNetworkDevice(std::shared_ptr<VZNetworkDeviceAttachment> attachment, AttachmentObserver observer)
      : attachment_(std::move(attachment)), observer_(std::move(observer)) {}

  const std::shared_ptr<VZNetworkDeviceAttachment>& attachment() const { return attachment_; }
  // Replaces the attachment; the device keeps its MAC address, so the guest keeps its address.
  void setAttachment(std::shared_ptr<VZNetworkDeviceAttachment> attachment);
  // How many times the attachment was replaced since the machine was made.
  int attachmentChanges() const { return attachmentChanges_; }

 private:
  std::shared_ptr<VZNetworkDeviceAttachment> attachment_;
  AttachmentObserver observer_;
  int attachmentChanges_ = 0;
};

// The BSD name of a bridged attachment's interface, or nothing for another kind or none.
std::optional<std::string> bridgedInterfaceIdentifier(const VZNetworkDeviceAttachment* attachment);

}  // namespace platform::macos

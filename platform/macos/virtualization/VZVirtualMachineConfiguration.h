#pragma once
// What a virtual machine is made of: processors, memory, boot loader and devices, checked as a
// whole by validate().
//
// Thread safety: used by one thread at a time; the static limits are safe for concurrent use.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/macos/virtualization/VZBootLoader.h"
#include "platform/macos/virtualization/VZDirectorySharing.h"
#include "platform/macos/virtualization/VZNetworkDevice.h"
#include "platform/macos/virtualization/VZSerialPort.h"
#include "platform/macos/virtualization/VZStorageDevice.h"

namespace platform::macos {

// A virtio socket device (the machine's end of host-to-guest streams). The emulated machine's
// back end needs to know what the framework would not ask: which guest ports the host may open
// (the guest agent's and the image's echo, by default) and the context id the host's connections
// come from (the host's, 2, unless a test wants the guest to see another).
class VZVirtioSocketDeviceConfiguration {
 public:
  std::vector<std::uint32_t> guestPorts{50051, 4860};
  std::uint64_t hostCid = 2;
};
// A virtio entropy device (the guest's source of random numbers).
class VZVirtioEntropyDeviceConfiguration {};

class VZVirtualMachineConfiguration {
 public:
  // The host's processor count (or the count set by overrideMaximumAllowedCPUCount).
  static int maximumAllowedCPUCount();
  static constexpr int minimumAllowedCPUCount() { return 1; }
  // The largest (1 TiB: the guest is a process here, nothing is reserved) and the smallest
  // memory (128 MiB) a machine may have.
  static constexpr std::uint64_t maximumAllowedMemorySize() { return 1ull << 40; }
  static constexpr std::uint64_t minimumAllowedMemorySize() { return 128ull << 20; }
  // For tests: pretends the host has `count` processors (nothing restores the real count).
  static void overrideMaximumAllowedCPUCount(std::optional<int> count);

  void setCPUCount(int count) { cpuCount_ = count; }
  int cpuCount() const { return cpuCount_; }
  void setMemorySize(std::uint64_t bytes) { memorySize_ = bytes; }
  std::uint64_t memorySize() const { return memorySize_; }
  void setBootLoader(std::shared_ptr<VZLinuxBootLoader> loader) { bootLoader_ = std::move(loader); }
  const std::shared_ptr<VZLinuxBootLoader>& bootLoader() const { return bootLoader_; }

  template <typename T>
  using List = std::vector<std::shared_ptr<T>>;
  void setSerialPorts(List<VZVirtioConsoleDeviceSerialPortConfiguration> v) { serialPorts_ = std::move(v); }
  const List<VZVirtioConsoleDeviceSerialPortConfiguration>& serialPorts() const { return serialPorts_; }
  void setStorageDevices(List<VZVirtioBlockDeviceConfiguration> v) { storageDevices_ = std::move(v); }
  const List<VZVirtioBlockDeviceConfiguration>& storageDevices() const { return storageDevices_; }
  void setSocketDevices(List<VZVirtioSocketDeviceConfiguration> v) { socketDevices_ = std::move(v); }
  const List<VZVirtioSocketDeviceConfiguration>& socketDevices() const { return socketDevices_; }
  void setEntropyDevices(List<VZVirtioEntropyDeviceConfiguration> v) { entropyDevices_ = std::move(v); }
  const List<VZVirtioEntropyDeviceConfiguration>& entropyDevices() const { return entropyDevices_; }
  void setNetworkDevices(List<VZVirtioNetworkDeviceConfiguration> v) { networkDevices_ = std::move(v); }
  const List<VZVirtioNetworkDeviceConfiguration>& networkDevices() const { return networkDevices_; }
  void setDirectorySharingDevices(List<VZVirtioFileSystemDeviceConfiguration> v) { shares_ = std::move(v); }
  const List<VZVirtioFileSystemDeviceConfiguration>& directorySharingDevices() const { return shares_; }

  // Throws VZError (invalidConfiguration) naming the first problem: processors or memory out of
  // range, no boot loader, a kernel or ramdisk that is not a readable file, more than one socket
  // device or serial port, a device without attachment, a shared directory that is not a folder,
  // an empty, over-long (36 bytes) or repeated share tag, or a MAC address that is not unicast.
  void validate() const;

 private:
  int cpuCount_ = 1;
  std::uint64_t memorySize_ = minimumAllowedMemorySize();
  std::shared_ptr<VZLinuxBootLoader> bootLoader_;
  List<VZVirtioConsoleDeviceSerialPortConfiguration> serialPorts_;
  List<VZVirtioBlockDeviceConfiguration> storageDevices_;
  List<VZVirtioSocketDeviceConfiguration> socketDevices_;
  List<VZVirtioEntropyDeviceConfiguration> entropyDevices_;
  List<VZVirtioNetworkDeviceConfiguration> networkDevices_;
  List<VZVirtioFileSystemDeviceConfiguration> shares_;
};

}  // namespace platform::macos

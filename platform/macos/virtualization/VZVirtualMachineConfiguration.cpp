/*
 * Checks a machine's configuration before it is used and supplies the processor limit for that
 * check. validate() goes from plain ranges to files and devices and throws through invalid() at
 * the first problem. It describes the files only as they are at that moment, so a start can still
 * fail later.
 */
#include "platform/macos/virtualization/VZVirtualMachineConfiguration.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "platform/macos/virtualization/VZError.h"

namespace platform::macos {

namespace {

// 0 means no override; atomic because the static limits may be used from several threads.
std::atomic<int> cpuCountOverride{0};

[[noreturn]] void invalid(const std::string& reason) {
  throw VZError(VZError::Code::invalidConfiguration, "Invalid virtual machine configuration. " + reason);
}

// A missing path gives false, not an exception; a folder fails even when it is readable.
bool isReadableFile(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), R_OK) == 0;
}

}  // namespace

int VZVirtualMachineConfiguration::maximumAllowedCPUCount() {
  if (const int forced = cpuCountOverride.load(); forced > 0) return forced;
  // hardware_concurrency() may return 0 when the count is unknown; at least 1 keeps the allowed
  // range from being empty.
  return std::max(1u, std::thread::hardware_concurrency());
}

void VZVirtualMachineConfiguration::overrideMaximumAllowedCPUCount(std::optional<int> count) {
  // An empty count stores 0, after which the real processor count is reported again.
  cpuCountOverride = count.value_or(0);
}

void VZVirtualMachineConfiguration::validate() const {
  // Both bounds are allowed: with 8 processors, 8 passes and 9 fails.
  if (cpuCount_ < minimumAllowedCPUCount() || cpuCount_ > maximumAllowedCPUCount()) {
    invalid("The CPU count " + std::to_string(cpuCount_) + " is out of range.");
  }
  if (memorySize_ < minimumAllowedMemorySize() || memorySize_ > maximumAllowedMemorySize()) {
    invalid("The memory size " + std::to_string(memorySize_) + " is out of range.");
  }
  // Must come before the file checks, which dereference the boot loader.
  if (!bootLoader_) invalid("A boot loader is required.");
  if (!isReadableFile(bootLoader_->kernelURL())) invalid("The kernel file cannot be read.");
  if (bootLoader_->initialRamdiskURL() && !isReadableFile(*bootLoader_->initialRamdiskURL())) {
    invalid("The initial ramdisk file cannot be read.");
  }
  if (socketDevices_.size() > 1) invalid("At most one socket device is supported.");
  if (serialPorts_.size() > 1) invalid("At most one serial port is supported.");
  for (const auto& port : serialPorts_) {
    if (!port || !port->attachment()) invalid("A serial port has no attachment.");
  }
  for (const auto& disk : storageDevices_) {
    if (!disk || !disk->attachment()) invalid("A storage device has no attachment.");
  }
  for (const auto& device : networkDevices_) {
    if (!device || !device->attachment()) invalid("A network device has no attachment.");
    if (!device->macAddress().isUnicast()) invalid("A network device's MAC address is not unicast.");
  }
  std::set<std::string> tags;
  for (const auto& share : shares_) {
    if (!share || !share->share()) invalid("A directory sharing device has no share.");
    // The length is in bytes, not characters: 36 pass, 37 fail.
    if (share->tag().empty() || share->tag().size() > 36) invalid("The share tag \"" + share->tag() + "\" is invalid.");
    // insert() reports false for a tag already in the set; the comparison is exact, so "Data" and
    // "data" may stand side by side.
    if (!tags.insert(share->tag()).second) invalid("The share tag \"" + share->tag() + "\" is used twice.");
    std::error_code error;
    // With the error code overload a missing or unreachable path also ends in the message below
    // instead of a filesystem exception.
    if (!std::filesystem::is_directory(share->share()->directory().url(), error)) {
      invalid("The shared directory \"" + share->share()->directory().url().string() + "\" is not a folder.");
    }
  }
}

}  // namespace platform::macos

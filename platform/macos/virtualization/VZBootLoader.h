#pragma once
// The Linux boot loader: kernel, optional initial ramdisk and command line. In the stand-in the
// kernel file is the guest program the machine runs.
//
// Thread safety: plain object, used by one thread at a time.

#include <filesystem>
#include <optional>
#include <string>

namespace platform::macos {

class VZLinuxBootLoader {
 public:
  explicit VZLinuxBootLoader(std::filesystem::path kernelURL) : kernelURL_(std::move(kernelURL)) {}

  const std::filesystem::path& kernelURL() const { return kernelURL_; }
  void setInitialRamdiskURL(std::filesystem::path url) { initialRamdiskURL_ = std::move(url); }
  const std::optional<std::filesystem::path>& initialRamdiskURL() const { return initialRamdiskURL_; }
  void setCommandLine(std::string commandLine) { commandLine_ = std::move(commandLine); }
  const std::string& commandLine() const { return commandLine_; }

 private:
  std::filesystem::path kernelURL_;
  std::optional<std::filesystem::path> initialRamdiskURL_;
  std::string commandLine_;
};

}  // namespace platform::macos

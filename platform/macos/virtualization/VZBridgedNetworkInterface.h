#pragma once
// The host's interfaces that a bridged network device can attach to: every non-loopback
// Ethernet interface of the calling thread's network namespace, in the kernel's index order,
// except the host ends of the stand-in machine's own guest links.
//
// Thread safety: plain values; networkInterfaces() is safe for concurrent use.

#include <optional>
#include <string>
#include <vector>

namespace platform::macos {

class VZBridgedNetworkInterface {
 public:
  VZBridgedNetworkInterface(std::string identifier, std::optional<std::string> localizedDisplayName)
      : identifier_(std::move(identifier)), displayName_(std::move(localizedDisplayName)) {}

  // The interfaces there are now; empty when the list cannot be read.
  static std::vector<VZBridgedNetworkInterface> networkInterfaces();
  // For tests: networkInterfaces() returns `interfaces` until called again with nothing.
  static void overrideNetworkInterfaces(std::optional<std::vector<VZBridgedNetworkInterface>> interfaces);

  // The interface's BSD name, e.g. "eth0".
  const std::string& identifier() const { return identifier_; }
  // A name for people (the interface's alias), or nothing when the system has none.
  const std::optional<std::string>& localizedDisplayName() const { return displayName_; }

  friend bool operator==(const VZBridgedNetworkInterface&, const VZBridgedNetworkInterface&) = default;

 private:
  std::string identifier_;
  std::optional<std::string> displayName_;
};

// Names of the host ends of guest links start with this; they are never offered for bridging.
inline constexpr const char* kGuestLinkPrefix = "nvkh";

}  // namespace platform::macos

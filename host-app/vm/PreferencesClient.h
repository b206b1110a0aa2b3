#pragma once
// The application's setting store as a value of nine operations (see the preferences issue);
// this header is the shape the VM host reads until the store's own lands.

#include <functional>
#include <optional>
#include <string>

#include "virtualization/VZMACAddress.h"

namespace norvo::vm {

struct PreferencesClient {
  std::function<std::optional<platform::macos::VZMACAddress>()> getVMMACAddress;
  std::function<void(std::optional<platform::macos::VZMACAddress>)> setVMMACAddress;
  std::function<std::optional<std::string>()> getSelectedNetworkInterface;
  std::function<void(std::optional<std::string>)> setSelectedNetworkInterface;
  std::function<bool()> getHasShownFirstLaunchPopup;
  std::function<void(bool)> setHasShownFirstLaunchPopup;
  std::function<bool()> getDebugWindowEnabled;
  std::function<bool()> getNetworkInterfaceExplicitlySelected;
  std::function<void(bool)> setNetworkInterfaceExplicitlySelected;
};

}  // namespace norvo::vm

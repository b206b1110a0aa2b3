#pragma once
// The application's persistent settings: nine operations over five keys of the user defaults.
// Code never calls the defaults itself; it takes the current client from the dependency
// container (`preferences()`), so a test or another store can replace the value as a whole.
//
//   key                                 stored form              absent or unusable reads as
//   vmMACAddress                        data of exactly 6 bytes  nullopt (other lengths, non-data)
//   selectedNetworkInterface            string (BSD name)        nullopt
//   hasShownFirstLaunchPopup            boolean                  false
//   debugWindowEnabled                  boolean (never written)  false
//   networkInterfaceExplicitlySelected  boolean                  false
//
// Writing nullopt removes the key. Nothing is cached: every call reads or writes the store, so a
// change made by another process (the norvo-defaults tool) is seen by the next read. A write
// the store refuses (a full disk, an unwritable folder) is logged at error level and otherwise
// ignored, as the callers have no way to act on it.
//
// Thread safety: a client is a plain value; its operations may be called from any thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/macos/foundation/UserDefaults.h"
#include "host-app/runtime/DependencyContainer.h"
#include "host-app/vm/VZMACAddress.h"

namespace norvo::vm {

namespace preferenceKeys {
inline constexpr std::string_view vmMACAddress = "vmMACAddress";
inline constexpr std::string_view selectedNetworkInterface = "selectedNetworkInterface";
inline constexpr std::string_view hasShownFirstLaunchPopup = "hasShownFirstLaunchPopup";
inline constexpr std::string_view debugWindowEnabled = "debugWindowEnabled";
inline constexpr std::string_view networkInterfaceExplicitlySelected = "networkInterfaceExplicitlySelected";
}  // namespace preferenceKeys

struct PreferencesClient {
  std::function<std::optional<VZMACAddress>()> getVMMACAddress;
  std::function<void(std::optional<VZMACAddress>)> setVMMACAddress;
  std::function<std::optional<std::string>()> getSelectedNetworkInterface;
  std::function<void(std::optional<std::string>)> setSelectedNetworkInterface;
  std::function<bool()> getHasShownFirstLaunchPopup;
  std::function<void(bool)> setHasShownFirstLaunchPopup;
  std::function<bool()> getDebugWindowEnabled;
  std::function<bool()> getNetworkInterfaceExplicitlySelected;
  std::function<void(bool)> setNetworkInterfaceExplicitlySelected;

  // The running application's value: every operation works on UserDefaults::standard() (the
  // bundle identifier's domain). Built once, on first use.
  static const PreferencesClient& live();

  // A client over a fresh, empty in-memory store that its copies share; for tests and previews.
  static PreferencesClient inMemory();

  // A client whose operations work on the store `defaults` returns, asked at every call.
  static PreferencesClient overUserDefaults(std::function<platform::macos::UserDefaults&()> defaults);
};

// The dependency key `preferences`.
struct PreferencesKey {
  using Value = PreferencesClient;
  static Value liveValue() { return PreferencesClient::live(); }
};

// The current PreferencesClient of the dependency container.
inline PreferencesClient preferences() { return dependency<PreferencesKey>(); }

}  // namespace norvo::vm

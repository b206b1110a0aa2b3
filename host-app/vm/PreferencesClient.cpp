/*
 * Builds a preferences client as a set of closures over a defaults store. The closures share one
 * source function and call it on each access, so the same code serves the standard user defaults
 * and an in-memory store. Reads return the stored value or its absence, while writes go through
 * one helper that logs a refused change instead of throwing.
 */
#include "host-app/vm/PreferencesClient.h"

#include <memory>

#include "platform/macos/foundation/Bundle.h"
#include "platform/macos/foundation/FoundationError.h"
#include "platform/macos/foundation/InMemoryUserDefaults.h"
#include "platform/macos/logging/Logger.h"

namespace norvo::vm {

namespace {

using platform::macos::Data;
using platform::macos::FoundationError;
using platform::macos::UserDefaults;
using DefaultsSource = std::function<UserDefaults&()>;

const platform::macos::Logger& preferencesLogger() {
  static const platform::macos::Logger logger(platform::macos::mainBundleIdentifier(), "Preferences");
  return logger;
}

// Runs one change of the store; a refused change is logged, since no caller can act on it.
template <typename Change>
void storeOrLog(std::string_view key, Change change) {
  try {
    // Only FoundationError is absorbed; other exceptions pass through to the setter's caller.
    change();
  } catch (const FoundationError& error) {
    preferencesLogger().error("Could not store %{public}s: %{public}s", key, error.localizedDescription());
  }
}

std::optional<VZMACAddress> macAddressFromData(const std::optional<Data>& data) {
  // Data of the wrong length counts as no address. The check also bounds the copy below: 8 stored
  // bytes would overrun the six-octet array.
  if (!data || data->size() != VZMACAddress::Octets().size()) return std::nullopt;
  VZMACAddress::Octets octets{};
  std::copy(data->begin(), data->end(), octets.begin());
  return VZMACAddress(octets);
}

std::function<bool()> boolReader(DefaultsSource defaults, std::string_view key) {
  // The closure keeps the key as a view, so its characters must outlive every copy of the client.
  return [defaults = std::move(defaults), key] { return defaults().boolForKey(key); };
}

std::function<void(bool)> boolWriter(DefaultsSource defaults, std::string_view key) {
  return [defaults = std::move(defaults), key](bool value) {
    storeOrLog(key, [&] { defaults().setBool(key, value); });
  };
}

}  // namespace

PreferencesClient PreferencesClient::overUserDefaults(DefaultsSource defaults) {
  using namespace preferenceKeys;
  PreferencesClient client;
  client.getVMMACAddress = [defaults] { return macAddressFromData(defaults().dataForKey(vmMACAddress)); };
  client.setVMMACAddress = [defaults](std::optional<VZMACAddress> address) {
    storeOrLog(vmMACAddress, [&] {
      // Setting nullopt removes the entry instead of storing a blank value; the return leaves only
      // the inner lambda.
      if (!address) return defaults().removeObject(vmMACAddress);
      const auto& octets = address->ethernetAddress();
      defaults().setObject(vmMACAddress, Data(octets.begin(), octets.end()));
    });
  };
  client.getSelectedNetworkInterface = [defaults] { return defaults().stringForKey(selectedNetworkInterface); };
  client.setSelectedNetworkInterface = [defaults](std::optional<std::string> name) {
    storeOrLog(selectedNetworkInterface, [&] {
      if (!name) return defaults().removeObject(selectedNetworkInterface);
      defaults().setObject(selectedNetworkInterface, std::move(*name));
    });
  };
  client.getHasShownFirstLaunchPopup = boolReader(defaults, hasShownFirstLaunchPopup);
  client.setHasShownFirstLaunchPopup = boolWriter(defaults, hasShownFirstLaunchPopup);
  client.getDebugWindowEnabled = boolReader(defaults, debugWindowEnabled);
  client.getNetworkInterfaceExplicitlySelected = boolReader(defaults, networkInterfaceExplicitlySelected);
  client.setNetworkInterfaceExplicitlySelected = boolWriter(defaults, networkInterfaceExplicitlySelected);
  return client;
}

const PreferencesClient& PreferencesClient::live() {
  // Built on the first call and shared afterwards; the language makes this initialization safe
  // across threads.
  static const PreferencesClient client = overUserDefaults([]() -> UserDefaults& { return UserDefaults::standard(); });
  return client;
}

PreferencesClient PreferencesClient::inMemory() {
  auto store = std::make_shared<platform::macos::InMemoryUserDefaults>();
  // The closures own the store jointly, so copies of one client see the same values, while each
  // call of inMemory() starts with a separate store.
  return overUserDefaults([store]() -> UserDefaults& { return *store; });
}

}  // namespace norvo::vm

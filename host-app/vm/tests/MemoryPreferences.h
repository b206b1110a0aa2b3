/*
 * Builds a PreferencesClient whose callbacks read and write one shared StoredPreferences, so a
 * test can seed the fields beforehand and inspect them afterwards. The callbacks that use the
 * record share its ownership, so it lives as long as they do.
 */
#pragma once
// A PreferencesClient over plain fields, for tests that read back what was stored.

#include <memory>

#include "host-app/vm/PreferencesClient.h"

namespace norvo::vm::testing {

struct StoredPreferences {
  std::optional<platform::macos::VZMACAddress> macAddress;
  std::optional<std::string> selectedInterface;
  bool explicitlySelected = false;
  // Counts calls, not changes: storing the same id again raises it too.
  int selectedInterfaceWrites = 0;
};

inline PreferencesClient memoryPreferences(std::shared_ptr<StoredPreferences> s) {
  PreferencesClient client;
  client.getVMMACAddress = [s] { return s->macAddress; };
  client.setVMMACAddress = [s](auto address) { s->macAddress = address; };
  client.getSelectedNetworkInterface = [s] { return s->selectedInterface; };
  client.setSelectedNetworkInterface = [s](auto id) {
    s->selectedInterface = id;
    ++s->selectedInterfaceWrites;
  };
  // These settings are fixed: the getters answer false and the setter drops its value.
  client.getHasShownFirstLaunchPopup = [] { return false; };
  client.setHasShownFirstLaunchPopup = [](bool) {};
  client.getDebugWindowEnabled = [] { return false; };
  client.getNetworkInterfaceExplicitlySelected = [s] { return s->explicitlySelected; };
  client.setNetworkInterfaceExplicitlySelected = [s](bool value) { s->explicitlySelected = value; };
  return client;
}

}  // namespace norvo::vm::testing

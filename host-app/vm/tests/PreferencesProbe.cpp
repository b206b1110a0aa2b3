// Test program: drives the live PreferencesClient (through the dependency container, as the
// application does) so that tests can check what another process sees.
//   preferences-probe get              prints "domain=<bundle identifier>" and one "key=value"
//                                      line per key (nil for an absent optional)
//   preferences-probe set KEY VALUE    VALUE is nil, a MAC address, an interface name, true/false

#include <iostream>
#include <string>

#include "platform/macos/foundation/Bundle.h"
#include "host-app/vm/PreferencesClient.h"

namespace {

using norvo::vm::preferences;
using norvo::vm::VZMACAddress;

std::string optionalText(const std::optional<std::string>& text) { return text.value_or("nil"); }

int printAll() {
  const norvo::vm::PreferencesClient client = preferences();
  const auto mac = client.getVMMACAddress();
  std::cout << "domain=" << platform::macos::mainBundleIdentifier() << '\n'
            << "vmMACAddress=" << (mac ? mac->string() : "nil") << '\n'
            << "selectedNetworkInterface=" << optionalText(client.getSelectedNetworkInterface()) << '\n'
            << std::boolalpha << "hasShownFirstLaunchPopup=" << client.getHasShownFirstLaunchPopup() << '\n'
            << "debugWindowEnabled=" << client.getDebugWindowEnabled() << '\n'
            << "networkInterfaceExplicitlySelected=" << client.getNetworkInterfaceExplicitlySelected() << '\n';
  return 0;
}

int set(const std::string& key, const std::string& value) {
  const norvo::vm::PreferencesClient client = preferences();
  const bool flag = value == "true";
  if (key == "vmMACAddress") {
    if (value == "nil") {
      client.setVMMACAddress(std::nullopt);
    } else if (const auto address = VZMACAddress::fromString(value)) {
      client.setVMMACAddress(*address);
    } else {
      std::cerr << "not a MAC address: " << value << '\n';
      return 2;
    }
  } else if (key == "selectedNetworkInterface") {
    client.setSelectedNetworkInterface(value == "nil" ? std::nullopt : std::optional<std::string>(value));
  } else if (key == "hasShownFirstLaunchPopup") {
    client.setHasShownFirstLaunchPopup(flag);
  } else if (key == "networkInterfaceExplicitlySelected") {
    client.setNetworkInterfaceExplicitlySelected(flag);
  } else {
    std::cerr << "no setter for " << key << '\n';
    return 2;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "get" && argc == 2) return printAll();
  if (command == "set" && argc == 4) return set(argv[2], argv[3]);
  std::cerr << "usage: preferences-probe get | set KEY VALUE\n";
  return 2;
}

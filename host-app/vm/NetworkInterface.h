#pragma once
// A host interface as the status menu lists it. Plain value type.

#include <string>

#include "platform/macos/virtualization/VZBridgedNetworkInterface.h"

namespace norvo::vm {

struct NetworkInterface {
  std::string id;           // the BSD name, e.g. "en0"; identifies the record
  std::string displayName;  // the system's name for people, else the id

  // The record for a bridgeable interface.
  static NetworkInterface from(const platform::macos::VZBridgedNetworkInterface& interface) {
    return {interface.identifier(), interface.localizedDisplayName().value_or(interface.identifier())};
  }

  friend bool operator==(const NetworkInterface&, const NetworkInterface&) = default;
};

}  // namespace norvo::vm

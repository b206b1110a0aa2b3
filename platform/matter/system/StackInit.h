#pragma once

#include <cstdint>
#include <optional>

#include "platform/matter/core/Error.h"

namespace matter::system {

// The stack's memory subsystem; initialised before anything else. Safe from any thread.
Error memoryInit();
// Test fault: the next memoryInit() fails with `error`.
void failNextMemoryInit(Error error);
// Number of successful memoryInit() calls in this process.
int memoryInitCount();

}  // namespace matter::system

namespace matter::ble {

// The BLE layer's configuration. Process-wide; reach it through BLEMgr(). Safe from any thread.
class BLEManager {
 public:
  struct Configuration {
    uint32_t adapterId;
    bool isCentral;
  };
  // Selects the adapter and role used for commissioning over BLE (no radio here: recorded).
  Error configureBle(uint32_t adapterId, bool isCentral);
  // The last successful configuration.
  std::optional<Configuration> configuration() const;
  // Test fault: the next configureBle() fails with `error`.
  void failNextConfigure(Error error);
};

BLEManager& BLEMgr();

}  // namespace matter::ble

/*
 * Holds the process-wide record behind the stack's memory initialisation and the BLE
 * configuration. Successful calls are only counted or recorded, and an armed fault makes the next
 * matching call fail once. Both halves share one state object, built on first use, and one mutex
 * that guards each read and change of it.
 */
#include "platform/matter/system/StackInit.h"

#include <mutex>

namespace matter {
namespace {

struct State {
  std::mutex mutex;
  std::optional<Error> memoryFailure;             // Protected by mutex
  int memoryInits = 0;                            // Protected by mutex
  std::optional<Error> bleFailure;                // Protected by mutex
  std::optional<ble::BLEManager::Configuration> ble;  // Protected by mutex
};

State& state() {
  static State instance;
  return instance;
}

}  // namespace

Error system::memoryInit() {
  std::lock_guard lock(state().mutex);
  // The fault is taken before the count changes, so a failed call leaves memoryInitCount() as it
  // was.
  if (auto failure = state().memoryFailure) {
    state().memoryFailure.reset();
    return *failure;
  }
  ++state().memoryInits;
  return Error();
}

void system::failNextMemoryInit(Error error) {
  std::lock_guard lock(state().mutex);
  state().memoryFailure = error;
}

int system::memoryInitCount() {
  std::lock_guard lock(state().mutex);
  return state().memoryInits;
}

Error ble::BLEManager::configureBle(uint32_t adapterId, bool isCentral) {
  std::lock_guard lock(state().mutex);
  if (auto failure = state().bleFailure) {
    state().bleFailure.reset();
    return *failure;
  }
  // Reached only without a fault, so a failed call keeps the previous configuration readable.
  state().ble = Configuration{adapterId, isCentral};
  return Error();
}

std::optional<ble::BLEManager::Configuration> ble::BLEManager::configuration() const {
  std::lock_guard lock(state().mutex);
  return state().ble;
}

void ble::BLEManager::failNextConfigure(Error error) {
  std::lock_guard lock(state().mutex);
  state().bleFailure = error;
}

ble::BLEManager& ble::BLEMgr() {
  static BLEManager instance;
  return instance;
}

}  // namespace matter

#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/matter/core/Error.h"
#include "platform/matter/storage/PersistentStorageDelegate.h"

namespace matter::app {

// Keeps the values of non-volatile attributes in a storage. Only on the Matter thread.
class DefaultAttributePersistenceProvider {
 public:
  // Binds the provider to `storage` (not owned); kInvalidArgument without storage.
  Error init(PersistentStorageDelegate* storage);
  PersistentStorageDelegate* storage() const { return storage_; }

 private:
  PersistentStorageDelegate* storage_ = nullptr;
};

// One device type an endpoint carries.
struct DeviceTypeEntry {
  uint32_t deviceTypeId = 0;
  uint8_t revision = 1;
};

// The process's data-model provider, bound to the storage it keeps attribute values in, with the
// controller's own endpoints and their device types. Only on the Matter thread.
class DataModelProvider {
 public:
  // The root node device type, which endpoint 0 carries from the start.
  static constexpr uint32_t kRootNodeDeviceType = 0x0016;

  PersistentStorageDelegate* storage() const { return storage_; }
  // Appends the device types of `endpoint` to `out`; kNotFound for an endpoint that has none.
  Error deviceTypes(uint16_t endpoint, std::vector<DeviceTypeEntry>& out) const;
  // Gives `endpoint` exactly these device types (none removes the endpoint).
  void setDeviceTypes(uint16_t endpoint, std::vector<DeviceTypeEntry> types);

 private:
  friend DataModelProvider* codegenDataModelProvider(PersistentStorageDelegate* storage);
  PersistentStorageDelegate* storage_ = nullptr;
  std::map<uint16_t, std::vector<DeviceTypeEntry>> deviceTypes_{{0, {{kRootNodeDeviceType, 1}}}};
};

// Makes `provider` the stack's attribute-persistence provider (null clears it).
void setAttributePersistenceProvider(DefaultAttributePersistenceProvider* provider);
DefaultAttributePersistenceProvider* getAttributePersistenceProvider();
// The process-wide data-model provider, (re)bound to `storage`.
DataModelProvider* codegenDataModelProvider(PersistentStorageDelegate* storage);

}  // namespace matter::app

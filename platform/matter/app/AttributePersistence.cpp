/*
 * Holds two process-wide providers: a settable pointer to the attribute-persistence provider, null
 * until one is set, and a single data-model provider that is built on first use. Both only borrow
 * the storage they are given, so it has to outlive their use of it.
 */
#include "platform/matter/app/AttributePersistence.h"

#include <utility>

namespace matter::app {
namespace {
DefaultAttributePersistenceProvider* gAttributePersistenceProvider = nullptr;  // Matter thread only
}  // namespace

Error DefaultAttributePersistenceProvider::init(PersistentStorageDelegate* storage) {
  if (storage == nullptr) return Error(errors::kInvalidArgument);
  storage_ = storage;
  return Error();
}

void setAttributePersistenceProvider(DefaultAttributePersistenceProvider* provider) {
  gAttributePersistenceProvider = provider;
}

DefaultAttributePersistenceProvider* getAttributePersistenceProvider() { return gAttributePersistenceProvider; }

Error DataModelProvider::deviceTypes(uint16_t endpoint, std::vector<DeviceTypeEntry>& out) const {
  auto found = deviceTypes_.find(endpoint);
  if (found == deviceTypes_.end()) return Error(errors::kNotFound);
  out.insert(out.end(), found->second.begin(), found->second.end());
  return Error();
}

void DataModelProvider::setDeviceTypes(uint16_t endpoint, std::vector<DeviceTypeEntry> types) {
  if (types.empty()) {
    deviceTypes_.erase(endpoint);
  } else {
    deviceTypes_[endpoint] = std::move(types);
  }
}

DataModelProvider* codegenDataModelProvider(PersistentStorageDelegate* storage) {
  static DataModelProvider instance;
  // Rebinds the one shared instance, so a later call also changes the storage that earlier callers
  // see; the device types stay as they were.
  instance.storage_ = storage;
  return &instance;
}

}  // namespace matter::app

#pragma once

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

// The process's data-model provider, bound to the storage it keeps attribute values in.
class DataModelProvider {
 public:
  PersistentStorageDelegate* storage() const { return storage_; }

 private:
  friend DataModelProvider* codegenDataModelProvider(PersistentStorageDelegate* storage);
  PersistentStorageDelegate* storage_ = nullptr;
};

// Makes `provider` the stack's attribute-persistence provider (null clears it).
void setAttributePersistenceProvider(DefaultAttributePersistenceProvider* provider);
DefaultAttributePersistenceProvider* getAttributePersistenceProvider();
// The process-wide data-model provider, (re)bound to `storage`.
DataModelProvider* codegenDataModelProvider(PersistentStorageDelegate* storage);

}  // namespace matter::app

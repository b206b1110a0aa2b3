#include "platform/matter/app/AttributePersistence.h"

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

DataModelProvider* codegenDataModelProvider(PersistentStorageDelegate* storage) {
  static DataModelProvider instance;
  instance.storage_ = storage;
  return &instance;
}

}  // namespace matter::app

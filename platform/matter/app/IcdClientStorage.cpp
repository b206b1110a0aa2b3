#include "platform/matter/app/IcdClientStorage.h"

namespace matter::app {

Error DefaultICDClientStorage::init(PersistentStorageDelegate* storage, credentials::SessionKeystore* keystore) {
  if (storage == nullptr || keystore == nullptr) return Error(errors::kInvalidArgument);
  storage_ = storage;
  keystore_ = keystore;
  return Error();
}

Error DefaultICDClientStorage::updateFabricList(credentials::FabricIndex fabric) {
  if (storage_ == nullptr) return Error(errors::kIncorrectState);
  fabrics_.insert(fabric);
  return Error();
}

void DefaultICDClientStorage::shutdown() {
  storage_ = nullptr;
  keystore_ = nullptr;
  fabrics_.clear();
}

}  // namespace matter::app

#pragma once

#include <set>

#include "platform/matter/core/Error.h"
#include "platform/matter/credentials/GroupDataProvider.h"
#include "platform/matter/credentials/OperationalStores.h"
#include "platform/matter/storage/PersistentStorageDelegate.h"

namespace matter::app {

// The records of intermittently connected devices registered with this controller, per fabric.
// Only on the Matter thread.
class DefaultICDClientStorage {
 public:
  // (Re)binds to the storage and keystore (not owned); kInvalidArgument when either is missing.
  Error init(PersistentStorageDelegate* storage, credentials::SessionKeystore* keystore);
  // Adds `fabric` to the fabrics whose records are kept; kIncorrectState before init().
  Error updateFabricList(credentials::FabricIndex fabric);
  // Unbinds the storage and forgets the fabric list.
  void shutdown();
  bool isInitialized() const { return storage_ != nullptr; }
  const std::set<credentials::FabricIndex>& fabrics() const { return fabrics_; }

 private:
  PersistentStorageDelegate* storage_ = nullptr;
  credentials::SessionKeystore* keystore_ = nullptr;
  std::set<credentials::FabricIndex> fabrics_;
};

}  // namespace matter::app

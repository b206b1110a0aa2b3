#pragma once

#include "platform/matter/core/Error.h"
#include "platform/matter/storage/PersistentStorageDelegate.h"

namespace matter::credentials {

// A store of per-fabric operational material kept in the controller storage. The factory and
// commissioner reach the storage through it. Only on the Matter thread.
class PersistentStorageBackedStore {
 public:
  // Binds the store to `storage` (not owned). kInvalidArgument without storage; kIncorrectState
  // when already initialised.
  Error init(PersistentStorageDelegate* storage);
  // Unbinds the store; it may be initialised again.
  void finish() { storage_ = nullptr; }
  bool isInitialized() const { return storage_ != nullptr; }
  PersistentStorageDelegate* storage() const { return storage_; }

 protected:
  PersistentStorageBackedStore() = default;
  ~PersistentStorageBackedStore() = default;

 private:
  PersistentStorageDelegate* storage_ = nullptr;
};

// The operational keystore of the fabrics' node keys.
class PersistentStorageOperationalKeystore final : public PersistentStorageBackedStore {};

// The operational certificate store (RCAC, ICAC and NOC per fabric).
class PersistentStorageOpCertStore final : public PersistentStorageBackedStore {};

// The session keystore that derives and holds symmetric session keys. Only on the Matter thread.
class SessionKeystore final {};

}  // namespace matter::credentials

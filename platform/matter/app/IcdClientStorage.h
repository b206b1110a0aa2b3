#pragma once

// The ICD client storage: the registrations of intermittently connected devices with this
// controller, per fabric, with their check-in keys.

#include <map>
#include <set>
#include <vector>

#include "platform/matter/app/InteractionModelEngine.h"
#include "platform/matter/core/Error.h"
#include "platform/matter/credentials/GroupDataProvider.h"
#include "platform/matter/credentials/OperationalStores.h"
#include "platform/matter/icd/ICDClientInfo.h"
#include "platform/matter/storage/PersistentStorageDelegate.h"

namespace matter::app {

// Keeps each registration in the bound storage (a record per device and an index per fabric, the
// key among the record's bytes, never logged) and in memory for the fabrics in its fabric list.
// Only on the Matter thread.
class DefaultICDClientStorage {
 public:
  // (Re)binds to the storage and keystore (not owned); kInvalidArgument when either is missing.
  Error init(PersistentStorageDelegate* storage, credentials::SessionKeystore* keystore);
  // Adds `fabric` to the fabrics whose records are kept and loads its registrations from the
  // storage; kIncorrectState before init(). An index entry without a readable record, and a record
  // without index entry, are removed from the storage (with a log line each), keys with them.
  Error updateFabricList(credentials::FabricIndex fabric);
  // Unbinds the storage, forgets the fabric list and drops from memory (wiping their keys) all
  // registrations; the storage keeps them.
  void shutdown();
  bool isInitialized() const { return storage_ != nullptr; }
  const std::set<credentials::FabricIndex>& fabrics() const { return fabrics_; }

  // Stores the registration of info.peerNode, replacing an earlier one. kIncorrectState before
  // init(); kInvalidArgument for a fabric not in the fabric list or a key that is not 16 bytes;
  // kNoMemory when the fabric's index is full. The record and its index entry are stored in one
  // commit; a storage error (or a crash) leaves the earlier state.
  Error storeEntry(const icd::ICDClientInfo& info);
  // Copies the registration of `peer` into `info`; kNotFound when there is none.
  Error getEntry(ScopedNodeId peer, icd::ICDClientInfo& info) const;
  // Removes the registration of `peer` (its key wiped) and its index entry in one commit;
  // kNotFound when there is none; a storage error (or a crash) leaves it registered.
  Error deleteEntry(ScopedNodeId peer);

 private:
  void loadFabric(credentials::FabricIndex fabric);
  std::vector<uint64_t> readIndex(credentials::FabricIndex fabric) const;
  // Adds the index of `fabric` holding `nodes` (removed when empty) to `batch`.
  static void addIndex(StorageBatch& batch, credentials::FabricIndex fabric, const std::vector<uint64_t>& nodes);
  // The node ids registered on `fabric`, from memory.
  std::vector<uint64_t> nodesOf(credentials::FabricIndex fabric) const;

  PersistentStorageDelegate* storage_ = nullptr;
  credentials::SessionKeystore* keystore_ = nullptr;
  std::set<credentials::FabricIndex> fabrics_;
  std::map<ScopedNodeId, icd::ICDClientInfo> entries_;
};

}  // namespace matter::app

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
  entries_.clear();
}

Error DefaultICDClientStorage::storeEntry(const icd::ICDClientInfo& info) {
  if (storage_ == nullptr) return Error(errors::kIncorrectState);
  if (!fabrics_.contains(info.peerNode.fabricIndex) ||
      info.sharedKey.length() != icd::SymmetricKeyBuffer::kCapacity) {
    return Error(errors::kInvalidArgument);
  }
  entries_[info.peerNode] = info;
  return Error();
}

Error DefaultICDClientStorage::getEntry(ScopedNodeId peer, icd::ICDClientInfo& info) const {
  auto found = entries_.find(peer);
  if (found == entries_.end()) return Error(errors::kNotFound);
  info = found->second;
  return Error();
}

Error DefaultICDClientStorage::deleteEntry(ScopedNodeId peer) {
  return entries_.erase(peer) == 1 ? Error() : Error(errors::kNotFound);
}

}  // namespace matter::app

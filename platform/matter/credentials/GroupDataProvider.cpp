/*
 * Keeps each fabric's group key sets, and the key set that each of its groups uses, in maps in
 * memory. init() must succeed before setKeySet or setGroupKey will store anything; the two lookups
 * can be called at any time and find nothing until then. writeTestGroupData fills a provider
 * through those same two setters.
 */
#include "platform/matter/credentials/GroupDataProvider.h"

namespace matter::credentials {

Error GroupDataProvider::init() {
  if (storage_ == nullptr || keystore_ == nullptr) return Error(errors::kIncorrectState);
  initialized_ = true;
  return Error();
}

Error GroupDataProvider::setKeySet(FabricIndex fabric, std::span<const uint8_t> compressedFabricId,
                                   const KeySet& keySet) {
  if (!initialized_) return Error(errors::kIncorrectState);
  if (compressedFabricId.size() != 8 || keySet.epochKeys.empty() || keySet.epochKeys.size() > 3) {
    return Error(errors::kInvalidArgument);
  }
  // Storing under the same fabric and key set id replaces the earlier set.
  keySets_[{fabric, keySet.keysetId}] = keySet;
  return Error();
}

Error GroupDataProvider::getKeySet(FabricIndex fabric, uint16_t keysetId, KeySet& keySet) const {
  auto it = keySets_.find({fabric, keysetId});
  if (it == keySets_.end()) return Error(errors::kNotFound);
  keySet = it->second;
  return Error();
}

Error GroupDataProvider::setGroupKey(FabricIndex fabric, uint16_t groupId, uint16_t keysetId) {
  if (!initialized_) return Error(errors::kIncorrectState);
  // The key set is not looked up here, so a group can be mapped before its key set is stored;
  // mapping the group again replaces the old id.
  groups_[fabric][groupId] = keysetId;
  return Error();
}

std::map<uint16_t, uint16_t> GroupDataProvider::groupKeys(FabricIndex fabric) const {
  auto it = groups_.find(fabric);
  return it == groups_.end() ? std::map<uint16_t, uint16_t>{} : it->second;
}

Error writeTestGroupData(GroupDataProvider& provider, FabricIndex fabric, std::span<const uint8_t> compressedFabricId) {
  struct TestGroup {
    uint16_t groupId;
    uint16_t keysetId;
    uint8_t keyFill;
  };
  static constexpr TestGroup kTestGroups[] = {{0x0101, 0x0A01, 0xA1}, {0x0102, 0x0A02, 0xA2}, {0x0103, 0x0A03, 0xA3}};
  for (const auto& group : kTestGroups) {
    KeySet keySet;
    keySet.keysetId = group.keysetId;
    for (uint8_t epoch = 0; epoch < 3; ++epoch) {
      KeySet::EpochKey key;
      key.startTime = 1000u * (epoch + 1);
      // Group 0x0101 gets keys filled with 0xA1, 0xA2 and 0xA3, starting at 1000, 2000 and 3000.
      key.key.fill(static_cast<uint8_t>(group.keyFill + epoch));
      keySet.epochKeys.push_back(key);
    }
    if (Error e = provider.setKeySet(fabric, compressedFabricId, keySet); !e.ok()) return e;
    // An error ends the loop at once; what was written before it stays in the provider.
    if (Error e = provider.setGroupKey(fabric, group.groupId, group.keysetId); !e.ok()) return e;
  }
  return Error();
}

}  // namespace matter::credentials

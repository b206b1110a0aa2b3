#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "platform/matter/core/Error.h"
#include "platform/matter/credentials/OperationalStores.h"
#include "platform/matter/storage/PersistentStorageDelegate.h"

namespace matter::credentials {

using FabricIndex = uint8_t;
inline constexpr FabricIndex kUndefinedFabricIndex = 0;

// One operational group key set: up to three epoch keys.
struct KeySet {
  static constexpr size_t kEpochKeyLength = 16;
  struct EpochKey {
    uint64_t startTime = 0;
    std::array<uint8_t, kEpochKeyLength> key{};
  };
  uint16_t keysetId = 0;
  std::vector<EpochKey> epochKeys;  // 1 to 3
};

// The fabrics' group keys and groups. Only on the Matter thread.
class GroupDataProvider {
 public:
  static constexpr uint16_t kIdentityProtectionKeySetId = 0;

  void setStorageDelegate(PersistentStorageDelegate* storage) { storage_ = storage; }
  void setSessionKeystore(SessionKeystore* keystore) { keystore_ = keystore; }
  // kIncorrectState without storage or session keystore; initialising again succeeds.
  Error init();
  bool isInitialized() const { return initialized_; }

  // Stores `keySet` for the fabric. The compressed fabric id (8 bytes, big-endian) derives the
  // operational keys. kInvalidArgument for a compressed id that is not 8 bytes or a key set with
  // no or more than three epoch keys; kIncorrectState before init().
  Error setKeySet(FabricIndex fabric, std::span<const uint8_t> compressedFabricId, const KeySet& keySet);
  // The key set `keysetId` of the fabric, or kNotFound.
  Error getKeySet(FabricIndex fabric, uint16_t keysetId, KeySet& keySet) const;
  // Adds the group and maps it to `keysetId`; kIncorrectState before init().
  Error setGroupKey(FabricIndex fabric, uint16_t groupId, uint16_t keysetId);
  // Group id to key set id, for the fabric.
  std::map<uint16_t, uint16_t> groupKeys(FabricIndex fabric) const;

 private:
  PersistentStorageDelegate* storage_ = nullptr;
  SessionKeystore* keystore_ = nullptr;
  bool initialized_ = false;
  std::map<std::pair<FabricIndex, uint16_t>, KeySet> keySets_;
  std::map<FabricIndex, std::map<uint16_t, uint16_t>> groups_;
};

// Writes the stack's test groups for the fabric: three groups, each with a key set of its own.
Error writeTestGroupData(GroupDataProvider& provider, FabricIndex fabric, std::span<const uint8_t> compressedFabricId);

}  // namespace matter::credentials

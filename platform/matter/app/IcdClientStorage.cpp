/*
 * Keeps ICD registrations in an in-memory map and, under per-fabric string keys, in the bound
 * storage. init() comes first, then updateFabricList() for a fabric, which loads what the storage
 * holds for it; storeEntry() accepts listed fabrics only. Lookups are answered from the map alone.
 * storeEntry() and deleteEntry() commit a StorageBatch before they touch the map, so a failed
 * commit leaves the map as it was.
 */
#include "platform/matter/app/IcdClientStorage.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/matter/core/Logging.h"

namespace matter::app {
namespace {

constexpr const char* kModule = "ICD";
// decodeRecord refuses a record with another version byte and loadFabric then removes it from the
// storage, so raising this number drops the registrations stored earlier unless decodeRecord also
// learns to read their layout.
constexpr uint8_t kRecordVersion = 1;
// version, checkInNodeId, startICDCounter, offset, clientType, monitoredSubject, key
constexpr size_t kRecordSize = 1 + 8 + 4 + 4 + 1 + 8 + icd::SymmetricKeyBuffer::kCapacity;
// The index of a fabric holds its registered node ids, 8 bytes each, within one storage value.
constexpr size_t kMaxEntriesPerFabric = UINT16_MAX / 8;

std::string indexKey(credentials::FabricIndex fabric) {
  char key[32];
  std::snprintf(key, sizeof key, "f/%x/icdl", fabric);
  return key;
}

// The closing slash belongs to the prefix that loadFabric scans with. The fabric is written in
// hex, so fabric 10 gives f/a/icdc/.
std::string recordPrefix(credentials::FabricIndex fabric) {
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "f/%x/icdc/", fabric);
  return prefix;
}

// The node id is padded to 16 hex digits, so node 0x1234 on fabric 1 gives
// f/1/icdc/0000000000001234. loadFabric compares these strings with the stored keys, so the format
// must stay the same for existing records.
std::string recordKey(const ScopedNodeId& peer) {
  char node[24];
  std::snprintf(node, sizeof node, "%016llx", static_cast<unsigned long long>(peer.nodeId));
  return recordPrefix(peer.fabricIndex) + node;
}

// Writes the lowest byte first whatever the host's byte order: 0x1234 in 4 bytes becomes 34 12 00
// 00.
void putLittleEndian(std::vector<uint8_t>& out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Moves the caller's cursor past the bytes it reads, so successive calls walk through a record.
// The caller checks beforehand that enough bytes are left.
uint64_t getLittleEndian(const uint8_t*& cursor, size_t bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value |= uint64_t{*cursor++} << (8 * i);
  return value;
}

// A buffer that wipes itself, for records that hold a key.
struct WipedBytes {
  std::vector<uint8_t> bytes;
  // OPENSSL_cleanse is a wipe the compiler does not drop, and in the destructor it also covers the
  // early returns of the callers.
  ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Field order and widths must match decodeRecord and kRecordSize. The key is appended last in one
// insert, so buffers the growing vector gave up before that hold no key bytes.
void encodeRecord(const icd::ICDClientInfo& info, std::vector<uint8_t>& out) {
  out.push_back(kRecordVersion);
  putLittleEndian(out, info.checkInNodeId, 8);
  putLittleEndian(out, info.startICDCounter, 4);
  putLittleEndian(out, info.offset, 4);
  out.push_back(info.clientType);
  putLittleEndian(out, info.monitoredSubject, 8);
  out.insert(out.end(), info.sharedKey.bytes().begin(), info.sharedKey.bytes().end());
}

bool decodeRecord(std::span<const uint8_t> record, icd::ICDClientInfo& info) {
  // The exact size is checked first, which makes the read of record[0] and the unchecked cursor
  // reads below stay within the record. On refusal info is left unchanged.
  if (record.size() != kRecordSize || record[0] != kRecordVersion) return false;
  const uint8_t* cursor = record.data() + 1;
  info.checkInNodeId = getLittleEndian(cursor, 8);
  info.startICDCounter = static_cast<uint32_t>(getLittleEndian(cursor, 4));
  info.offset = static_cast<uint32_t>(getLittleEndian(cursor, 4));
  info.clientType = *cursor++;
  info.monitoredSubject = getLittleEndian(cursor, 8);
  std::copy(cursor, cursor + icd::SymmetricKeyBuffer::kCapacity, info.sharedKey.data());
  info.sharedKey.setLength(icd::SymmetricKeyBuffer::kCapacity);
  return true;
}

}  // namespace

Error DefaultICDClientStorage::init(PersistentStorageDelegate* storage, credentials::SessionKeystore* keystore) {
  if (storage == nullptr || keystore == nullptr) return Error(errors::kInvalidArgument);
  storage_ = storage;
  keystore_ = keystore;
  return Error();
}

Error DefaultICDClientStorage::updateFabricList(credentials::FabricIndex fabric) {
  if (storage_ == nullptr) return Error(errors::kIncorrectState);
  // A fabric already listed is not loaded again; its entries in memory are current, since each
  // store and delete updates them.
  if (!fabrics_.insert(fabric).second) return Error();
  loadFabric(fabric);
  return Error();
}

void DefaultICDClientStorage::loadFabric(credentials::FabricIndex fabric) {
  // What a crash or an older version may have left: an index entry without a readable record, or
  // a record (holding a key) that no index entry names. Both go, in one commit.
  StorageBatch repair;
  std::vector<uint64_t> indexed;
  for (uint64_t node : readIndex(fabric)) {
    const ScopedNodeId peer{node, fabric};
    // With one spare byte, a stored value one byte too long can show its length and be refused,
    // instead of passing for a whole record.
    WipedBytes record{std::vector<uint8_t>(kRecordSize + 1)};
    auto size = static_cast<uint16_t>(record.bytes.size());
    icd::ICDClientInfo info;
    // The record does not contain the node it belongs to; that comes from the index entry.
    info.peerNode = peer;
    Error read = storage_->syncGetKeyValue(recordKey(peer), record.bytes.data(), size);
    if (!read.ok() || !decodeRecord({record.bytes.data(), size}, info)) {
      MATTER_LOG_ERROR(kModule, "Removing the ICD registration of node %016llX on fabric %u: its record is missing or unreadable",
                       static_cast<unsigned long long>(node), fabric);
      repair.remove(recordKey(peer));
      continue;
    }
    entries_[peer] = info;
    indexed.push_back(node);
  }
  for (const std::string& key : storage_->syncKeysWithPrefix(recordPrefix(fabric))) {
    const bool named = std::any_of(indexed.begin(), indexed.end(),
                                   [&](uint64_t node) { return recordKey({node, fabric}) == key; });
    if (named) continue;
    MATTER_LOG_ERROR(kModule, "Removing the ICD record %s: no index entry names it", key.c_str());
    repair.remove(key);
  }
  // Has to precede addIndex, which puts an operation in the batch even when nothing changed. With
  // an index of A and B where B is unreadable, the batch removes B's record and rewrites the index
  // to A alone.
  if (repair.empty()) return;
  addIndex(repair, fabric, indexed);
  if (Error e = storage_->syncCommit(repair); !e.ok()) {
    MATTER_LOG_ERROR(kModule, "Cannot remove the broken ICD registrations of fabric %u: %s", fabric, e.text().c_str());
  }
}

std::vector<uint64_t> DefaultICDClientStorage::readIndex(credentials::FabricIndex fabric) const {
  // Sizes are 16-bit in the storage interface, so this buffer takes the largest index possible.
  std::vector<uint8_t> index(UINT16_MAX);
  auto size = static_cast<uint16_t>(index.size());
  if (!storage_->syncGetKeyValue(indexKey(fabric), index.data(), size).ok()) return {};
  std::vector<uint64_t> nodes;
  const uint8_t* cursor = index.data();
  // A tail of fewer than 8 bytes is ignored: 20 bytes yield two nodes.
  for (size_t i = 0; i + 8 <= size; i += 8) nodes.push_back(getLittleEndian(cursor, 8));
  return nodes;
}

void DefaultICDClientStorage::addIndex(StorageBatch& batch, credentials::FabricIndex fabric,
                                       const std::vector<uint64_t>& nodes) {
  // A fabric without registrations has no index key at all, rather than an empty value.
  if (nodes.empty()) return batch.remove(indexKey(fabric));
  std::vector<uint8_t> index;
  for (uint64_t node : nodes) putLittleEndian(index, node, 8);
  batch.set(indexKey(fabric), index);
}

std::vector<uint64_t> DefaultICDClientStorage::nodesOf(credentials::FabricIndex fabric) const {
  std::vector<uint64_t> nodes;
  for (const auto& [peer, info] : entries_) {
    if (peer.fabricIndex == fabric) nodes.push_back(peer.nodeId);
  }
  return nodes;
}

void DefaultICDClientStorage::shutdown() {
  storage_ = nullptr;
  keystore_ = nullptr;
  fabrics_.clear();
  entries_.clear();
}

Error DefaultICDClientStorage::storeEntry(const icd::ICDClientInfo& info) {
  if (storage_ == nullptr) return Error(errors::kIncorrectState);
  const ScopedNodeId& peer = info.peerNode;
  if (!fabrics_.contains(peer.fabricIndex) || info.sharedKey.length() != icd::SymmetricKeyBuffer::kCapacity) {
    return Error(errors::kInvalidArgument);
  }
  const bool added = !entries_.contains(peer);
  std::vector<uint64_t> nodes = nodesOf(peer.fabricIndex);
  // The limit is 65535 / 8 = 8191 nodes, whose index takes 65528 bytes and still fits a 16-bit
  // size. Replacing an entry on a full fabric passes, as its index does not grow.
  if (added && nodes.size() >= kMaxEntriesPerFabric) return Error(errors::kNoMemory);
  WipedBytes record;
  encodeRecord(info, record.bytes);
  // The record and its index entry are one commit: a crash keeps both or neither.
  StorageBatch change;
  change.set(recordKey(peer), record.bytes);
  if (added) {
    nodes.push_back(peer.nodeId);
    addIndex(change, peer.fabricIndex, nodes);
  }
  if (Error e = storage_->syncCommit(change); !e.ok()) return e;
  entries_[peer] = info;
  return Error();
}

Error DefaultICDClientStorage::getEntry(ScopedNodeId peer, icd::ICDClientInfo& info) const {
  auto found = entries_.find(peer);
  if (found == entries_.end()) return Error(errors::kNotFound);
  info = found->second;
  return Error();
}

Error DefaultICDClientStorage::deleteEntry(ScopedNodeId peer) {
  // This also covers the unbound state: entries_ is filled only while a storage is bound and
  // shutdown() empties it, so storage_ is not null below.
  if (!entries_.contains(peer)) return Error(errors::kNotFound);
  std::vector<uint64_t> nodes = nodesOf(peer.fabricIndex);
  std::erase(nodes, peer.nodeId);
  StorageBatch change;
  addIndex(change, peer.fabricIndex, nodes);
  change.remove(recordKey(peer));
  if (Error e = storage_->syncCommit(change); !e.ok()) return e;
  // Follows the commit, so that after a storage error the entry is still found and the delete can
  // be tried again.
  entries_.erase(peer);
  return Error();
}

}  // namespace matter::app

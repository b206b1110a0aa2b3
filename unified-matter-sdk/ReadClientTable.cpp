#include "unified-matter-sdk/ReadClientTable.h"

namespace unified {

matter::Error ReadClientTable::registerReadClient(uint32_t readClientId, ReadClientHandle* handle) {
  if (handle == nullptr) return matter::Error(matter::errors::kInvalidArgument);
  if (!entries_.emplace(readClientId, handle).second) return matter::Error(matter::errors::kDuplicateEntry);
  return matter::Error();
}

matter::Error ReadClientTable::removeReadClient(uint32_t readClientId, bool release) {
  auto it = entries_.find(readClientId);
  if (it == entries_.end()) return matter::Error(matter::errors::kNotFound);
  if (release) {
    if (it->second == nullptr) return matter::Error(matter::errors::kNotFound);
    // The release may remove the entry itself, so look it up by id again afterwards.
    it->second->release();
  }
  entries_.erase(readClientId);
  return matter::Error();
}

ReadClientHandle* ReadClientTable::find(uint32_t readClientId) const {
  auto it = entries_.find(readClientId);
  return it == entries_.end() ? nullptr : it->second;
}

std::vector<uint32_t> ReadClientTable::idsOfNode(uint64_t nodeId) const {
  std::vector<uint32_t> ids;
  for (const auto& [id, handle] : entries_) {
    if (handle != nullptr && handle->nodeId() == nodeId) ids.push_back(id);
  }
  return ids;
}

void ReadClientTable::drain(const std::function<void(uint32_t, ReadClientHandle*)>& visit) {
  // The entries move to a local map first, so `visit` can remove or register entries without
  // disturbing the loop. A handle whose release calls removeReadClient gets kNotFound, as the
  // table is already empty.
  auto entries = std::move(entries_);
  entries_.clear();
  for (auto& [id, handle] : entries) visit(id, handle);
}

}  // namespace unified

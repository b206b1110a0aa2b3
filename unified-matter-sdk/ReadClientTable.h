#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "platform/matter/core/Error.h"

namespace unified {

// What the table knows of one live read client.
class ReadClientHandle {
 public:
  virtual ~ReadClientHandle() = default;
  // Ends the read client and deletes its handler.
  virtual void release() = 0;
  virtual uint64_t nodeId() const = 0;
  // 0 for a plain read.
  virtual uint32_t subscriptionId() const = 0;
};

// The live read clients by read-client id, in id order. Only on the Matter thread.
class ReadClientTable {
 public:
  // kInvalidArgument for a null handle; kDuplicateEntry for an id already present (the first
  // entry stays).
  matter::Error registerReadClient(uint32_t readClientId, ReadClientHandle* handle);
  // kNotFound when the id is absent, or when `release` is asked of an entry without handle;
  // otherwise releases the handle first when asked, then removes the entry.
  matter::Error removeReadClient(uint32_t readClientId, bool release);
  // The handle of `readClientId`, or null.
  ReadClientHandle* find(uint32_t readClientId) const;
  // The ids of the entries whose handle reads from `nodeId`, in id order.
  std::vector<uint32_t> idsOfNode(uint64_t nodeId) const;
  // Calls `visit` for every entry in id order, then empties the table.
  void drain(const std::function<void(uint32_t, ReadClientHandle*)>& visit);
  size_t size() const { return entries_.size(); }

 private:
  std::map<uint32_t, ReadClientHandle*> entries_;
};

}  // namespace unified

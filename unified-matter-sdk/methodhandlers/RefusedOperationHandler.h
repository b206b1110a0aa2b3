#pragma once

#include <memory>

#include "unified-matter-sdk/methodhandlers/MethodHandler.h"

namespace unified {

// Stands for an operation whose handler this build does not have yet: it fails with
// kNotImplemented, so the common slot answers the caller's callback once with that code under
// the operation's own type id. Only on the Matter thread after posting.
class RefusedOperationHandler final : public MethodHandler {
 public:
  RefusedOperationHandler(VantraUnifiedMatterDelegate* context, MethodHandlerResponseSlot* baseSlot, uint8_t type,
                          std::shared_ptr<void> keepAlive)
      : MethodHandler(context, baseSlot), type_(type), keepAlive_(std::move(keepAlive)) {}
  matter::Error Execute() override { return matter::Error(matter::errors::kNotImplemented); }
  uint8_t GetType() const override { return type_; }

 private:
  uint8_t type_;
  std::shared_ptr<void> keepAlive_;  // what holder 1 points at without owning (a listener)
};

}  // namespace unified

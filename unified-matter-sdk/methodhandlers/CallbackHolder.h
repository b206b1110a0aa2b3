#pragma once

#include <any>

#include "unified-matter-sdk/util/StdoutLine.h"

namespace unified {

class ReadClientListener;

// The empty marker a handler's second holder keeps when it has no second callback.
struct NoCallback {};

// One type-erased callback of a handler that remembers its exact type, so a response slot can
// refuse a callback of another type. Only on the thread that owns the handler.
class CallbackHolder {
 public:
  template <typename T>
  void set(T value) {
    value_ = std::move(value);
  }
  void reset() { value_.reset(); }

  // A copy of the held callable of exactly type T; an empty T (after printing
  // "GetCallback Error : Type Casting!") when another type or an empty callable is held.
  template <typename T>
  T get() const {
    const T* held = std::any_cast<T>(&value_);
    if (held == nullptr || !*held) {
      printStdout("GetCallback Error : Type Casting!\n");
      return T();
    }
    return *held;
  }

  // The held listener pointer; null (after printing why) when another type or null is held.
  ReadClientListener* getListener() const {
    auto* const* held = std::any_cast<ReadClientListener*>(&value_);
    if (held == nullptr) {
      printStdout("GetCallback Error : Type Casting!\n");
      return nullptr;
    }
    if (*held == nullptr) {
      printStdout("GetCallback Error : (ptr == nullptr)\n");
      return nullptr;
    }
    return *held;
  }

 private:
  std::any value_;
};

}  // namespace unified

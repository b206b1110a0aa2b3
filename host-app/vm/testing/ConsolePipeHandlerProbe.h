#pragma once
// Test access to what a ConsolePipeHandler keeps to itself: how many bytes wait for the rest of
// their line, so tests can check that guest output never grows the buffer past its cap.

#include <cstddef>

#include "host-app/vm/ConsolePipeHandler.h"

namespace norvo::vm::testing {

struct ConsolePipeHandlerProbe {
  static std::size_t pendingByteCount(const ConsolePipeHandler& handler) { return handler.pendingByteCount(); }
};

}  // namespace norvo::vm::testing

#pragma once
// Where the application state reads the date: the system's wall clock, or a virtual one in tests.
// The wall clock can jump when the user sets the Mac's time; only the start-up time-out uses it.

#include <chrono>

namespace norvo::app {

// Implementations are safe for concurrent use.
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

class SystemWallClock final : public WallClock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace norvo::app

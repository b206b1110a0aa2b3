#pragma once
// A number of bytes that holders take from and give back, never more than the limit out at once:
// what bounds the memory that the calls in progress hold together.
//
// Thread safety: safe for concurrent use.

#include <atomic>
#include <cstddef>

namespace protocol {

class ByteBudget {
 public:
  explicit ByteBudget(std::size_t limit) : limit_(limit) {}

  // Takes `bytes` and returns true when they fit beside what is out; else takes nothing.
  bool tryTake(std::size_t bytes) {
    std::size_t out = out_.load(std::memory_order_relaxed);
    do {
      if (bytes > limit_ - out) return false;
    } while (!out_.compare_exchange_weak(out, out + bytes, std::memory_order_relaxed));
    return true;
  }

  // Gives back `bytes` taken earlier.
  void give(std::size_t bytes) { out_.fetch_sub(bytes, std::memory_order_relaxed); }

  // The bytes out now.
  std::size_t out() const { return out_.load(std::memory_order_relaxed); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> out_{0};
};

}  // namespace protocol

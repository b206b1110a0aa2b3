#pragma once
// The process-wide dependency container: one current value per key, looked up whenever code needs
// it and replaced as a whole. A key is a type with a `Value` and a static `liveValue()`; the
// first lookup without an override stores the live value, which then stays the default.
//
//   PreferencesClient client = dependency<PreferencesKey>();
//   ScopedDependencyOverride<PreferencesKey> inTest(PreferencesClient::inMemory());
//
// An override replaces the value for every thread until it is destroyed; overrides nest and must
// end in reverse order of their start (as scopes do). They are meant for tests, set up before the
// code under test runs.
//
// Thread safety: lookups and overrides are safe from any thread (one mutex per key).

#include <mutex>
#include <optional>
#include <utility>

namespace norvo::vm {

namespace detail {

template <typename Key>
struct DependencySlot {
  std::mutex mutex;
  std::optional<typename Key::Value> current;  // Protected by mutex; empty until first use.

  static DependencySlot& instance() {
    static DependencySlot slot;
    return slot;
  }
};

}  // namespace detail

// The current value of `Key`: the innermost override, else the live value (built on first use).
template <typename Key>
typename Key::Value dependency() {
  auto& slot = detail::DependencySlot<Key>::instance();
  std::lock_guard lock(slot.mutex);
  if (!slot.current) slot.current.emplace(Key::liveValue());
  return *slot.current;
}

// Makes `value` the current value of `Key` while it lives, then restores the previous one.
template <typename Key>
class ScopedDependencyOverride {
 public:
  explicit ScopedDependencyOverride(typename Key::Value value) {
    auto& slot = detail::DependencySlot<Key>::instance();
    std::lock_guard lock(slot.mutex);
    previous_ = std::exchange(slot.current, std::move(value));
  }
  ~ScopedDependencyOverride() {
    auto& slot = detail::DependencySlot<Key>::instance();
    std::lock_guard lock(slot.mutex);
    slot.current = std::move(previous_);
  }
  ScopedDependencyOverride(const ScopedDependencyOverride&) = delete;
  ScopedDependencyOverride& operator=(const ScopedDependencyOverride&) = delete;

 private:
  std::optional<typename Key::Value> previous_;
};

}  // namespace norvo::vm

#pragma once
// A value that tells its observers when it changes: the application state's observed properties,
// read by the status menu and the debug window.
//
//   Observation watching = appState->serverState().observe([](const ServerState& state) { ... });
//
// Only on the thread that owns the value (the main thread for the application state); observers
// are called there, synchronously, inside the assignment.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace norvo::app {

// Keeps one observer registered while it lives; destroying it (or the value) ends the observation.
class Observation {
 public:
  Observation() = default;
  explicit Observation(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  ~Observation() { reset(); }
  Observation(Observation&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
  Observation& operator=(Observation&& other) noexcept {
    if (this != &other) {
      reset();
      cancel_ = std::exchange(other.cancel_, {});
    }
    return *this;
  }

  // Ends the observation now; later calls do nothing.
  void reset() {
    if (auto cancel = std::exchange(cancel_, {})) cancel();
  }

 private:
  std::function<void()> cancel_;
};

template <typename T>
class Observable {
 public:
  using Observer = std::function<void(const T&)>;

  explicit Observable(T initial) : value_(std::move(initial)) {}
  Observable(const Observable&) = delete;
  Observable& operator=(const Observable&) = delete;

  const T& get() const { return value_; }

  // Stores `value`; notifies the observers unless it equals the current value.
  void set(T value) {
    if (value == value_) return;
    setAndNotify(std::move(value));
  }

  // Stores `value` and notifies the observers, equal or not.
  void setAndNotify(T value) {
    value_ = std::move(value);
    // A copy, so an observer may end its own or another observation while being called.
    const auto observers = *observers_;
    for (const auto& [id, observer] : observers) observer(value_);
  }

  // Calls `observer` with each later change until the returned observation ends.
  [[nodiscard]] Observation observe(Observer observer) const {
    const std::uint64_t id = nextId_++;
    observers_->emplace(id, std::move(observer));
    return Observation([weak = std::weak_ptr(observers_), id] {
      if (auto observers = weak.lock()) observers->erase(id);
    });
  }

 private:
  T value_;
  // Mutable: registering a reader does not change the value.
  mutable std::shared_ptr<std::map<std::uint64_t, Observer>> observers_ =
      std::make_shared<std::map<std::uint64_t, Observer>>();
  mutable std::uint64_t nextId_ = 0;
};

}  // namespace norvo::app

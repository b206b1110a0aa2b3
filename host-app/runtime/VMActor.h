#pragma once
// The VM queue: the one serial executor on which every operation of the virtual machine, the guest
// agent client and the console logger runs, so their state needs no lock.

#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace norvo::vm {

// Runs one item at a time, in the order submitted, on a thread of its own. Safe for concurrent use:
// any thread may submit work; the work runs only on the queue's thread. A coroutine that suspends
// (an awaited call, a sleep) gives the queue up until it resumes.
class VMActor {
 public:
  using Executor = boost::asio::io_context::executor_type;

  // The process's one VM queue, labelled after the main bundle's identifier. The first call
  // creates it under a thread-safe one-time initialisation; it is never destroyed.
  static VMActor& shared();

  // The queue's label: the bundle identifier followed by ".vm-actor".
  static std::string labelFor(std::string_view bundleIdentifier);

  // A queue of its own with this label, for tests and tools. Its thread starts at once.
  explicit VMActor(std::string label);
  // Stops the thread after the item now running; items not yet started are dropped. Must not run
  // on the queue itself.
  ~VMActor();
  VMActor(const VMActor&) = delete;
  VMActor& operator=(const VMActor&) = delete;

  const std::string& label() const { return label_; }

  // Where work for the queue is posted or spawned; also handed to the machine as its queue.
  Executor executor() const { return executor_; }

  // True when the caller runs on the queue's thread.
  bool isCurrent() const;

  // Aborts the process (debug builds) when the caller is not on the queue's thread.
  void assertIsCurrent() const;

 private:
  std::string label_;
  boost::asio::io_context context_{1};
  Executor executor_{context_.get_executor()};
  boost::asio::executor_work_guard<Executor> keepRunning_{executor_};
  std::thread thread_;
};

}  // namespace norvo::vm

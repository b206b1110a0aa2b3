#pragma once
// The application's main loop: the event loop of the main thread, where the menu-bar application's
// state lives. Work hops from here to the VM queue and back (see Hop.h).

#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace norvo::vm {

// Runs one item at a time on the thread that called run(). Safe for concurrent use: any thread may
// submit work or call stop().
class MainLoop {
 public:
  using Executor = boost::asio::io_context::executor_type;

  // The process's one main loop, created on first use and never destroyed.
  static MainLoop& shared();

  MainLoop() = default;
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Runs submitted work on the calling thread until stop(); returns once stopped. Work submitted
  // before run() waits for it.
  void run();

  // Makes run() return after the item now running. Idempotent.
  void stop();

  Executor executor() const { return executor_; }

  // True when the caller runs inside run() on the main thread.
  bool isCurrent() const { return executor_.running_in_this_thread(); }

  // Aborts the process (debug builds) when the caller is not on the main loop.
  void assertIsCurrent() const;

 private:
  boost::asio::io_context context_{1};
  Executor executor_{context_.get_executor()};
  boost::asio::executor_work_guard<Executor> keepRunning_{executor_};
};

}  // namespace norvo::vm

#pragma once
// Moving work between the main loop and the VM queue. Work is always posted to its executor, never
// run inline, and its result or exception comes back to whoever waits for it.

#include <exception>
#include <string>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/macos/logging/Logger.h"

namespace norvo::vm {

// Runs `work` on `target` and resumes the awaiting coroutine on its own executor with the result,
// or rethrows what `work` threw. Example, on the main loop:
//   std::string address = co_await runOn(vmQueue.executor(), client->getIPAddress());
template <typename T, typename Executor>
boost::asio::awaitable<T> runOn(Executor target, boost::asio::awaitable<T> work) {
  co_return co_await boost::asio::co_spawn(target, std::move(work), boost::asio::use_awaitable);
}

// Runs `work` on `target` and blocks the calling thread until it ends; returns its result or
// rethrows what it threw. For threads outside both loops (tools, tests); never call it on `target`.
template <typename T, typename Executor>
T runBlocking(Executor target, boost::asio::awaitable<T> work) {
  return boost::asio::co_spawn(target, std::move(work), boost::asio::use_future).get();
}

// Starts `work` on `target` as a task of its own that nobody awaits. The task never dies silently:
// an exception that escapes it is logged at error level as "Task <name> failed: <what>".
template <typename Executor>
void startTask(Executor target, boost::asio::awaitable<void> work, platform::macos::Logger logger,
               std::string name) {
  boost::asio::co_spawn(
      target, std::move(work),
      [logger = std::move(logger), name = std::move(name)](std::exception_ptr error) {
        if (!error) return;
        try {
          std::rethrow_exception(error);
        } catch (const std::exception& e) {
          logger.error("Task %s failed: %s", name, std::string(e.what()));
        } catch (...) {
          logger.error("Task %s failed: %s", name, "unknown error");
        }
      });
}

}  // namespace norvo::vm

#pragma once
// Running two child tasks at the same time and waiting for both, as one poll does with its two
// probes.

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include "host-app/runtime/QueueEvent.h"

namespace norvo::app {

// Starts `first` and `second` as child tasks on the awaiting coroutine's executor (each may hop
// elsewhere), and returns both results once both have ended. Rethrows the first task's
// exception, else the second's. The children own their state, so they may outlive the waiter.
template <typename A, typename B>
boost::asio::awaitable<std::pair<A, B>> whenBoth(boost::asio::awaitable<A> first, boost::asio::awaitable<B> second) {
  auto executor = co_await boost::asio::this_coro::executor;
  struct Results {
    explicit Results(boost::asio::any_io_executor executor) : bothEnded(std::move(executor)) {}
    std::optional<A> first;
    std::optional<B> second;
    std::exception_ptr firstError, secondError;
    int running = 2;
    vm::QueueEvent bothEnded;
    void ended() {
      if (--running == 0) bothEnded.set();
    }
  };
  auto results = std::make_shared<Results>(executor);
  boost::asio::co_spawn(executor, std::move(first),
                        boost::asio::bind_executor(executor, [results](std::exception_ptr error, A value) {
                          if (error) results->firstError = error; else results->first.emplace(std::move(value));
                          results->ended();
                        }));
  boost::asio::co_spawn(executor, std::move(second),
                        boost::asio::bind_executor(executor, [results](std::exception_ptr error, B value) {
                          if (error) results->secondError = error; else results->second.emplace(std::move(value));
                          results->ended();
                        }));
  co_await results->bothEnded.wait();
  if (results->firstError) std::rethrow_exception(results->firstError);
  if (results->secondError) std::rethrow_exception(results->secondError);
  co_return std::pair<A, B>(std::move(*results->first), std::move(*results->second));
}

}  // namespace norvo::app

#pragma once
// Stand-in for the system's shared URL session as the application uses it: one HTTP/1.1 request
// per task over a fresh TCP connection, no cache, no proxy, no cookies, no redirects followed,
// no delegate. The body is read to its end and discarded; only the status code is reported.
//
// The session runs its network I/O on the executor it was made with (the application's main
// loop), never blocking it; a caller awaits a task with any Asio completion token:
//
//   URLSession session(mainLoop.get_executor());
//   HTTPURLResponse response = co_await session.asyncData(request, boost::asio::use_awaitable);
//
// Thread safety: use a session only on the thread that runs its executor. Each task owns its own
// state, so a task may outlive the session that started it.

#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/system/error_code.hpp>

#include "platform/macos/network/URLError.h"
#include "platform/macos/network/URLRequest.h"

namespace platform::macos {

class URLSession {
 public:
  explicit URLSession(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

  const boost::asio::any_io_executor& executor() const { return executor_; }

  // Sends `request` and completes with (error, response) through the token's associated
  // executor, never from inside this call. Success: an empty error and the response's status,
  // whatever it is (1xx interim answers are skipped). Failure: a URLError (badURL for anything
  // but an "http" URL with a host; timedOut after the request's time-out; cannotFindHost;
  // cannotConnectToHost; networkConnectionLost; badServerResponse) and a default response.
  template <typename CompletionToken>
  auto asyncData(URLRequest request, CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken,
                                       void(boost::system::error_code, HTTPURLResponse)>(
        [executor = executor_](auto handler, URLRequest pending) {
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          startDataTask(executor, std::move(pending),
                        [shared, executor](boost::system::error_code error, HTTPURLResponse response) {
                          auto target = boost::asio::get_associated_executor(*shared, executor);
                          boost::asio::dispatch(target, [shared, error, response] { (*shared)(error, response); });
                        });
        },
        token, std::move(request));
  }

 private:
  using Completion = std::function<void(boost::system::error_code, HTTPURLResponse)>;
  // Runs one task on `executor` and calls `done` exactly once, on `executor`.
  static void startDataTask(const boost::asio::any_io_executor& executor, URLRequest request, Completion done);

  boost::asio::any_io_executor executor_;
};

}  // namespace platform::macos

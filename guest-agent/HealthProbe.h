#pragma once
// One HTTP GET whose answer is only the response's status code: the health probe of a server.
//
// Thread safety: each probe is a coroutine on the caller's executor and owns all its state, so
// any number may run at once.

#include <chrono>
#include <string>

#include <utility>  // before Asio's awaitable header
#include <boost/asio/awaitable.hpp>

namespace guest_agent {

inline constexpr std::chrono::seconds kHealthProbeTimeout{10};

struct HttpProbeOutcome {
  int statusCode = 0;  // the response's status, 0 when the request failed
  std::string error;   // why the request failed, "" when a response head arrived
};

// Sends GET `url` (http only, see parseHttpUrl) with no header but Host, and waits until the
// response head has arrived or `timeout` has passed since the call, whichever comes first; the
// body is never read. Never throws: every failure lands in `error`.
boost::asio::awaitable<HttpProbeOutcome> probeHttp(std::string url,
                                                   std::chrono::steady_clock::duration timeout);

}  // namespace guest_agent

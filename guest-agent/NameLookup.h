#pragma once
// A host name's TCP addresses, looked up by the C library on a thread of its own, so that a
// resolver that never answers holds only the lookup, which is abandoned at its deadline.
//
// Thread safety: each lookup is a coroutine on the caller's executor and owns its state; the
// C library's thread only reports back through that executor. Any number may run at once.

#include <chrono>
#include <string>
#include <vector>

#include <utility>  // before Asio's awaitable header
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace guest_agent {

struct NameLookupOutcome {
  std::vector<boost::asio::ip::tcp::endpoint> endpoints;  // in the resolver's order
  bool timedOut = false;  // the deadline passed first; `endpoints` is empty
  std::string error;      // why the lookup failed, "" on success or time-out
};

// Looks up `host` (a name or a numeric address) with the numeric `port`, waiting no later than
// `deadline`. A lookup still running then is left to finish on its own, its answer dropped.
// Never throws.
boost::asio::awaitable<NameLookupOutcome> lookUpName(std::string host, std::string port,
                                                     std::chrono::steady_clock::time_point deadline);

}  // namespace guest_agent

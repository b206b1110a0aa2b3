/*
 * Checks over HTTP whether the server answers at an address given as text. liveHostHealthCheck()
 * packs a session and a time limit into a callable; a call starts a probe, which first has
 * hostProbeURL() validate the address and then reduces the exchange to true or false.
 */
#include "host-app/app/HostHealthCheck.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace norvo::app {
namespace {

// Takes everything by value, so the probe outlives whoever started it.
boost::asio::awaitable<bool> probe(std::shared_ptr<platform::macos::URLSession> session, std::string address,
                                   std::chrono::milliseconds timeout) {
  const std::optional<platform::macos::URL> url = hostProbeURL(address);
  if (!url) co_return false;
  platform::macos::URLRequest request(*url);
  request.httpMethod = "GET";
  request.timeoutInterval = timeout;
  try {
    // Made before it is awaited: GCC 12 destroys some temporaries of a co_await expression twice.
    auto exchange = session->asyncData(std::move(request), boost::asio::use_awaitable);
    const platform::macos::HTTPURLResponse response = co_await std::move(exchange);
    // A response alone isn't enough: a 500 proves the server reachable but still fails the probe.
    co_return response.isSuccessful();
  } catch (const boost::system::system_error&) {
    co_return false;
  }
}

}  // namespace

std::optional<platform::macos::URL> hostProbeURL(std::string_view address) {
  boost::system::error_code notAnAddress;
  boost::asio::ip::make_address_v4(std::string(address), notAnAddress);
  // Host names and addresses followed by a port or path don't parse as IPv4, so they end here
  // before any URL is built.
  if (notAnAddress) return std::nullopt;
  return platform::macos::URL::parse("http://" + std::string(address) + ":" + std::to_string(serverPort));
}

HostHealthCheck liveHostHealthCheck(std::shared_ptr<platform::macos::URLSession> session,
                                    std::chrono::milliseconds timeout) {
  // The probe gets its own copy of the session pointer, which keeps the session alive if this
  // callable is destroyed in the middle of a request.
  return [session = std::move(session), timeout](std::string address) {
    return probe(session, std::move(address), timeout);
  };
}

}  // namespace norvo::app

#pragma once
// The host probe: whether the server in the guest answers the Mac itself, one HTTP GET of port
// 4859 at the address the guest reported.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <utility>  // before Asio's awaitable header
#include <boost/asio/awaitable.hpp>

#include "platform/macos/network/URL.h"
#include "platform/macos/network/URLSession.h"

namespace norvo::app {

// The server's port inside the guest.
inline constexpr std::uint16_t serverPort = 4859;

// Suspends until the probe of `address` ends; true only when it passed. Never throws. Runs on
// the main loop.
using HostHealthCheck = std::function<boost::asio::awaitable<bool>(std::string address)>;

// "http://" + address + ":4859" when `address` is an IPv4 address literal, else nothing: the
// guest's text goes into a URL only when it names a host and nothing else (no path, query,
// credentials or second host hidden in it).
std::optional<platform::macos::URL> hostProbeURL(std::string_view address);

// The probe over `session`: one GET of hostProbeURL(address), no cache, with `timeout` for the
// whole request. Passes only when an HTTP response with status 200 to 299 arrives; an address
// that is not an IP literal, a transport error, a time-out or any other status fails it.
HostHealthCheck liveHostHealthCheck(std::shared_ptr<platform::macos::URLSession> session,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace norvo::app

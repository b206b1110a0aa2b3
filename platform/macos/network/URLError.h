#pragma once
// The URL loading system's errors as a std::error_code category, so an awaited request either
// yields a response or throws boost::system::system_error carrying one of these codes.
//
// Thread safety: the category is immutable and safe for concurrent use.

#include <boost/system/error_code.hpp>

namespace platform::macos {

enum class URLError {
  badURL = 1,             // the request's URL is not an http URL with a host
  timedOut,               // the request did not finish within its time-out
  cannotFindHost,         // the host name did not resolve
  cannotConnectToHost,    // the connection was refused or could not be made
  networkConnectionLost,  // the connection ended before a whole response arrived
  badServerResponse,      // the reply was not a readable HTTP response
};

const boost::system::error_category& urlErrorCategory();

// The error's localized description, e.g. "The request timed out.", through message().
boost::system::error_code make_error_code(URLError error);

}  // namespace platform::macos

namespace boost::system {
template <>
struct is_error_code_enum<platform::macos::URLError> : std::true_type {};
}  // namespace boost::system

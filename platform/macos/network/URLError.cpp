/*
 * Supplies the error category that gives URLError values their message text, and pairs a value
 * with that category to form a Boost error_code.
 */
#include "platform/macos/network/URLError.h"

#include <string>

namespace platform::macos {
namespace {

// Boost's category base has a protected, non-virtual destructor; categories are never deleted
// through it (ours is a function-local static).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class URLErrorCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "URLError"; }

  std::string message(int code) const override {
    switch (static_cast<URLError>(code)) {
      case URLError::badURL: return "unsupported URL";
      case URLError::timedOut: return "The request timed out.";
      case URLError::cannotFindHost: return "A server with the specified hostname could not be found.";
      case URLError::cannotConnectToHost: return "Could not connect to the server.";
      case URLError::networkConnectionLost: return "The network connection was lost.";
      case URLError::badServerResponse: return "The server returned a response that could not be read.";
    }
    // Reached for a number without an enumerator, such as 0 or 7.
    return "An unknown URL error occurred.";
  }
};
#pragma GCC diagnostic pop

}  // namespace

// Returns the same object on every call, because Boost tells categories without an id apart by
// address; codes from two instances would compare unequal.
const boost::system::error_category& urlErrorCategory() {
  static const URLErrorCategory category;
  return category;
}

// Boost finds this by argument-dependent lookup when a URLError converts implicitly to an
// error_code, so it must stay in the enum's namespace.
boost::system::error_code make_error_code(URLError error) {
  return {static_cast<int>(error), urlErrorCategory()};
}

}  // namespace platform::macos

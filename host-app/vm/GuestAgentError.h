#pragma once
// The guest agent client's own error, shared with the menu-bar application.

#include <cstddef>
#include <exception>
#include <functional>

namespace norvo::vm {

// An immutable value; safe on any thread.
class GuestAgentError : public std::exception {
 public:
  enum class Code { notConnected };

  // A call made while the client has no ready link to the guest agent.
  static GuestAgentError notConnected() { return GuestAgentError(Code::notConnected); }

  Code code() const { return code_; }

  // The user-facing description: "Guest agent client is not connected".
  const char* what() const noexcept override { return "Guest agent client is not connected"; }

  bool operator==(const GuestAgentError& other) const { return code_ == other.code_; }

 private:
  explicit GuestAgentError(Code code) : code_(code) {}
  Code code_;
};

}  // namespace norvo::vm

template <>
struct std::hash<norvo::vm::GuestAgentError> {
  std::size_t operator()(const norvo::vm::GuestAgentError& error) const {
    return std::hash<int>()(static_cast<int>(error.code()));
  }
};

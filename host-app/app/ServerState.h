#pragma once
// What the status menu shows about the server in the virtual machine: starting, running or error,
// each with the guest's address text when one is known.
//
// A plain value, safe to copy between threads.

#include <optional>
#include <string>
#include <variant>

namespace norvo::app {

class ServerState {
 public:
  // Not yet healthy, or failed fewer than three polls in a row since it was.
  struct Starting {
    std::optional<std::string> ipAddress;
    bool operator==(const Starting&) const = default;
  };
  // The guest agent's probe of the server passed in the last poll.
  struct Running {
    std::string ipAddress;
    bool operator==(const Running&) const = default;
  };
  // Start-up failed, the machine stopped with an error, or a failure threshold was crossed.
  struct Error {
    std::optional<std::string> ipAddress;
    std::string message;
    bool operator==(const Error&) const = default;
  };

  static ServerState starting(std::optional<std::string> ipAddress = std::nullopt) {
    return ServerState(Starting{std::move(ipAddress)});
  }
  static ServerState running(std::string ipAddress) { return ServerState(Running{std::move(ipAddress)}); }
  static ServerState error(std::optional<std::string> ipAddress, std::string message) {
    return ServerState(Error{std::move(ipAddress), std::move(message)});
  }

  bool isStarting() const { return std::holds_alternative<Starting>(value_); }
  bool isRunning() const { return std::holds_alternative<Running>(value_); }
  bool isError() const { return std::holds_alternative<Error>(value_); }

  // The address the state carries, whatever its case (always one while running).
  std::optional<std::string> ipAddress() const;
  // The error's message; empty unless isError().
  std::string errorMessage() const;

  // For tests and logs: "starting", "running 10.0.0.5", "error 10.0.0.5 'Health check failed'".
  std::string description() const;

  // Equal when the case and every payload are equal; an absent address equals only an absent one.
  bool operator==(const ServerState&) const = default;

 private:
  using Value = std::variant<Starting, Running, Error>;
  explicit ServerState(Value value) : value_(std::move(value)) {}

  Value value_;
};

}  // namespace norvo::app

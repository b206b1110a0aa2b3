/*
 * Reads the address, message and text form out of whichever case the state holds.
 */
#include "host-app/app/ServerState.h"

namespace norvo::app {

std::optional<std::string> ServerState::ipAddress() const {
  // Running's plain string becomes a filled optional here, so even an empty address would count as
  // present.
  return std::visit([](const auto& state) -> std::optional<std::string> { return state.ipAddress; }, value_);
}

std::string ServerState::errorMessage() const {
  const auto* failed = std::get_if<Error>(&value_);
  return failed ? failed->message : std::string();
}

std::string ServerState::description() const {
  std::string text = isStarting() ? "starting" : isRunning() ? "running" : "error";
  if (auto address = ipAddress()) text += " " + *address;
  if (isError()) text += " '" + errorMessage() + "'";
  return text;
}

}  // namespace norvo::app

#pragma once
// The virtual machine as the application state uses it: start it, ask its guest agent for the
// address and the server's health, list and choose the bridged interface, and hear of a stop
// with an error. LiveAppVirtualMachine puts the real machine behind it; tests use a fake.
//
// Only on the VM queue: every operation runs there, and the error handler is called there.

#include <functional>
#include <set>
#include <string>

#include <utility>  // before Asio's awaitable header
#include <boost/asio/awaitable.hpp>

#include "host-app/vm/BridgedInterfaceSwitching.h"
#include "protocol/vm_agent.pb.h"

namespace norvo::app {

class AppVirtualMachine {
 public:
  using ErrorHandler = std::function<void(const std::string& message)>;

  virtual ~AppVirtualMachine() = default;

  // Suspends until the machine runs and its guest agent client is connected; throws when the
  // machine does not start or the guest agent cannot be reached.
  virtual boost::asio::awaitable<void> start() = 0;

  // The guest's address text, unvalidated ("0.0.0.0" when the guest has none). Throws
  // NorvoVMError noVirtioSocketDevice without a guest agent client, and the call's failure.
  virtual boost::asio::awaitable<std::string> getIPAddress() = 0;

  // The guest agent's probe of `url` inside the guest. Throws like getIPAddress.
  virtual boost::asio::awaitable<CheckHealthResponse> checkHealth(std::string url) = 0;

  // The ids of the host interfaces that are up, running and have an active link.
  virtual std::set<std::string> connectedInterfaceIdentifiers() = 0;

  // The bridgeable interfaces and the one the bridge uses now (choosing one if needed).
  virtual vm::InterfaceListing refreshNetworkInterfaces() = 0;

  // Moves the bridge to interface `id`; an unknown id is logged and changes nothing.
  virtual void selectNetworkInterface(const std::string& id) = 0;

  // Replaces the handler called with a description when the machine stops with an error.
  virtual void setOnError(ErrorHandler handler) = 0;
};

}  // namespace norvo::app

#pragma once
// How the application holds its virtual machine: the operations the rest of the system uses.
// Only on the VM queue.

#include <functional>
#include <memory>
#include <string>

#include <utility>  // before Asio's awaitable header
#include <boost/asio/awaitable.hpp>

#include "host-app/vm/BridgedInterfaceSwitching.h"
#include "host-app/vm/GuestMemoryUsage.h"

namespace norvo::vm {

class GuestAgentClient;

class NorvoVMProtocol {
 public:
  using ErrorHandler = std::function<void(const std::string& description)>;

  virtual ~NorvoVMProtocol() = default;

  // Starts the machine and connects the guest agent client; throws the machine's start error or
  // the last connection error.
  virtual boost::asio::awaitable<void> start() = 0;
  // The guest's memory report; throws NorvoVMError noVirtioSocketDevice before start, and the
  // client's errors unchanged.
  virtual boost::asio::awaitable<GuestMemoryUsage> getMemoryUsage() = 0;
  // The guest agent client, set by start (null before).
  virtual std::shared_ptr<GuestAgentClient> guestAgentClient() const = 0;
  virtual InterfaceListing refreshNetworkInterfaces() = 0;
  virtual void selectNetworkInterface(const std::string& id) = 0;
  // Called on the VM queue with a description when the machine stops with an error.
  virtual const ErrorHandler& onError() const = 0;
  virtual void setOnError(ErrorHandler handler) = 0;
};

}  // namespace norvo::vm

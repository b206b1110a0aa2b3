#pragma once
// What the debug window asks of the virtual machine: the guest's memory report, and the state and
// control of a service unit inside the guest through the machine's guest agent client. The
// application puts its machine behind it; tests use a fake.
//
// Only on the VM queue: every operation runs there.

#include <string>

#include <utility>  // before Asio's awaitable header
#include <boost/asio/awaitable.hpp>

#include "host-app/vm/GuestAgentResults.h"
#include "host-app/vm/GuestMemoryUsage.h"
#include "protocol/vm_agent.pb.h"

namespace norvo::app {

class DebugWindowGuest {
 public:
  virtual ~DebugWindowGuest() = default;

  // The guest's memory report. Throws NorvoVMError noVirtioSocketDevice without a guest agent
  // client, and the client's failures unchanged.
  virtual boost::asio::awaitable<vm::GuestMemoryUsage> getMemoryUsage() = 0;

  // The state of `unit`. Throws like getMemoryUsage.
  virtual boost::asio::awaitable<vm::ServiceStatus> getServiceStatus(std::string unit) = 0;

  // Runs `action` on `unit` inside the guest and returns what the guest reports; a command that
  // ran but failed is a result, not an exception. Throws like getMemoryUsage.
  virtual boost::asio::awaitable<vm::ServiceControlResult> controlService(std::string unit,
                                                                          ServiceAction action) = 0;
};

}  // namespace norvo::app

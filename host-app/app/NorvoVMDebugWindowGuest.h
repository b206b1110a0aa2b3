#pragma once
// The debug window's questions put to the real machine: its memory report, and the service calls
// of its guest agent client.
//
// Only on the VM queue, like the machine.

#include <memory>
#include <string>

#include "host-app/app/AppVirtualMachine.h"
#include "host-app/app/DebugWindowGuest.h"
#include "host-app/vm/NorvoVMProtocol.h"

namespace norvo::app {

class NorvoVMDebugWindowGuest final : public DebugWindowGuest {
 public:
  explicit NorvoVMDebugWindowGuest(std::shared_ptr<vm::NorvoVMProtocol> machine) : machine_(std::move(machine)) {}

  // The debug window's view of the application state's machine: null unless it is the live one.
  static std::shared_ptr<DebugWindowGuest> of(const std::shared_ptr<AppVirtualMachine>& machine);

  boost::asio::awaitable<vm::GuestMemoryUsage> getMemoryUsage() override;
  boost::asio::awaitable<vm::ServiceStatus> getServiceStatus(std::string unit) override;
  boost::asio::awaitable<vm::ServiceControlResult> controlService(std::string unit, ServiceAction action) override;

 private:
  const std::shared_ptr<vm::NorvoVMProtocol> machine_;
};

}  // namespace norvo::app

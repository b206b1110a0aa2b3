/*
 * Forwards the debug window's memory and service questions to the real machine, each in a
 * coroutine that makes the inner call and then awaits it. Service questions go through the guest
 * agent client, looked up anew for each one.
 */
#include "host-app/app/NorvoVMDebugWindowGuest.h"

#include <utility>

#include "host-app/app/LiveAppVirtualMachine.h"
#include "host-app/vm/GuestAgentClient.h"
#include "host-app/vm/NorvoVMError.h"

namespace norvo::app {

using boost::asio::awaitable;

namespace {

// The machine's guest agent client; NorvoVMError noVirtioSocketDevice when it has none.
std::shared_ptr<vm::GuestAgentClient> clientOf(const vm::NorvoVMProtocol& machine) {
  auto client = machine.guestAgentClient();
  if (!client) throw vm::NorvoVMError(vm::NorvoVMErrorCase::noVirtioSocketDevice);
  return client;
}

}  // namespace

std::shared_ptr<DebugWindowGuest> NorvoVMDebugWindowGuest::of(const std::shared_ptr<AppVirtualMachine>& machine) {
  // The cast gives null for a null machine as well as for another implementation, so both end
  // without a guest.
  const auto live = std::dynamic_pointer_cast<LiveAppVirtualMachine>(machine);
  return live ? std::make_shared<NorvoVMDebugWindowGuest>(live->machine()) : nullptr;
}

awaitable<vm::GuestMemoryUsage> NorvoVMDebugWindowGuest::getMemoryUsage() {
  auto report = machine_->getMemoryUsage();
  co_return co_await std::move(report);
}

awaitable<vm::ServiceStatus> NorvoVMDebugWindowGuest::getServiceStatus(std::string unit) {
  // A missing client throws when the returned coroutine is awaited, not when it is made. The local
  // keeps the client alive until the answer arrives.
  const auto client = clientOf(*machine_);
  auto status = client->getServiceStatus(std::move(unit));
  co_return co_await std::move(status);
}

awaitable<vm::ServiceControlResult> NorvoVMDebugWindowGuest::controlService(std::string unit, ServiceAction action) {
  const auto client = clientOf(*machine_);
  auto result = client->controlService(std::move(unit), action);
  co_return co_await std::move(result);
}

}  // namespace norvo::app

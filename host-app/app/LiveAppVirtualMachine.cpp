#include "app/LiveAppVirtualMachine.h"

#include <utility>

#include <boost/asio/post.hpp>

#include "vm/ConnectedInterfaces.h"
#include "vm/NorvoVMError.h"

namespace norvo::app {

using boost::asio::awaitable;

LiveAppVirtualMachine::LiveAppVirtualMachine(vm::VMActor& queue, std::shared_ptr<vm::NorvoVMProtocol> machine)
    : queue_(queue), machine_(std::move(machine)) {}

LiveAppVirtualMachine::~LiveAppVirtualMachine() {
  if (queue_.isCurrent()) return;  // machine_ goes here, on its queue
  boost::asio::post(queue_.executor(), [machine = std::move(machine_)]() mutable { machine.reset(); });
}

std::shared_ptr<vm::GuestAgentClient> LiveAppVirtualMachine::client() const {
  auto client = machine_->guestAgentClient();
  if (!client) throw vm::NorvoVMError(vm::NorvoVMErrorCase::noVirtioSocketDevice);
  return client;
}

awaitable<void> LiveAppVirtualMachine::start() { co_await machine_->start(); }

awaitable<std::string> LiveAppVirtualMachine::getIPAddress() { co_return co_await client()->getIPAddress(); }

awaitable<CheckHealthResponse> LiveAppVirtualMachine::checkHealth(std::string url) {
  co_return co_await client()->checkHealth(std::move(url));
}

std::set<std::string> LiveAppVirtualMachine::connectedInterfaceIdentifiers() {
  return vm::connectedInterfaceIdentifiers();
}

vm::InterfaceListing LiveAppVirtualMachine::refreshNetworkInterfaces() { return machine_->refreshNetworkInterfaces(); }

void LiveAppVirtualMachine::selectNetworkInterface(const std::string& id) { machine_->selectNetworkInterface(id); }

void LiveAppVirtualMachine::setOnError(ErrorHandler handler) { machine_->setOnError(std::move(handler)); }

awaitable<vm::GuestMemoryUsage> LiveAppVirtualMachine::getMemoryUsage() { co_return co_await machine_->getMemoryUsage(); }

awaitable<vm::ServiceStatus> LiveAppVirtualMachine::getServiceStatus(std::string unit) {
  co_return co_await client()->getServiceStatus(std::move(unit));
}

awaitable<vm::ServiceControlResult> LiveAppVirtualMachine::controlService(std::string unit, ServiceAction action) {
  co_return co_await client()->controlService(std::move(unit), action);
}

}  // namespace norvo::app

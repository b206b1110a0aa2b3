/*
 * Adapts a NorvoVM to the interface that the application state uses. Calls are forwarded to the
 * machine or, for the address and health requests, to its guest agent client, after a check that
 * they run on the VM queue. Destruction is the exception: it may start on another thread and then
 * hands the machine over to the queue.
 */
#include "host-app/app/LiveAppVirtualMachine.h"

#include <boost/asio/post.hpp>

#include "host-app/vm/ConnectedInterfaces.h"
#include "host-app/vm/GuestAgentClient.h"
#include "host-app/vm/NorvoVM.h"
#include "host-app/vm/NorvoVMError.h"

namespace norvo::app {
namespace {

// The machine's connected guest agent client; NorvoVMError noVirtioSocketDevice when it has none.
std::shared_ptr<vm::GuestAgentClient> guestAgentOf(const vm::NorvoVMProtocol& machine) {
  std::shared_ptr<vm::GuestAgentClient> client = machine.guestAgentClient();
  if (!client) throw vm::NorvoVMError(vm::NorvoVMErrorCase::noVirtioSocketDevice);
  return client;
}

}  // namespace

std::shared_ptr<AppVirtualMachine> LiveAppVirtualMachine::make(vm::VMActor& queue,
                                                                const platform::macos::Bundle& bundle) {
  queue.assertIsCurrent();
  return std::make_shared<LiveAppVirtualMachine>(queue, vm::NorvoVM::create(queue, bundle));
}

LiveAppVirtualMachine::LiveAppVirtualMachine(vm::VMActor& queue, std::shared_ptr<vm::NorvoVMProtocol> machine)
    : queue_(queue), machine_(std::move(machine)) {}

LiveAppVirtualMachine::~LiveAppVirtualMachine() {
  if (queue_.isCurrent()) return;
  // The handler's body is empty on purpose: the capture carries this reference to the queue, and
  // destroying the handler there releases it.
  boost::asio::post(queue_.executor(), [machine = std::move(machine_)] {});
}

boost::asio::awaitable<void> LiveAppVirtualMachine::start() {
  // An Asio coroutine starts suspended, so this check runs when the result is awaited, not when
  // start() is called.
  queue_.assertIsCurrent();
  auto starting = machine_->start();
  co_await std::move(starting);
}

boost::asio::awaitable<std::string> LiveAppVirtualMachine::getIPAddress() {
  queue_.assertIsCurrent();
  // The local pointer keeps the client alive while the request is suspended. A machine without a
  // client makes the awaiting caller see the exception.
  const std::shared_ptr<vm::GuestAgentClient> client = guestAgentOf(*machine_);
  auto request = client->getIPAddress();
  co_return co_await std::move(request);
}

boost::asio::awaitable<CheckHealthResponse> LiveAppVirtualMachine::checkHealth(std::string url) {
  queue_.assertIsCurrent();
  const std::shared_ptr<vm::GuestAgentClient> client = guestAgentOf(*machine_);
  auto probe = client->checkHealth(std::move(url));
  co_return co_await std::move(probe);
}

std::set<std::string> LiveAppVirtualMachine::connectedInterfaceIdentifiers() {
  queue_.assertIsCurrent();
  // The qualifier is needed: without it the name would find this method and recurse endlessly.
  return vm::connectedInterfaceIdentifiers();
}

vm::InterfaceListing LiveAppVirtualMachine::refreshNetworkInterfaces() {
  queue_.assertIsCurrent();
  return machine_->refreshNetworkInterfaces();
}

void LiveAppVirtualMachine::selectNetworkInterface(const std::string& id) {
  queue_.assertIsCurrent();
  machine_->selectNetworkInterface(id);
}

void LiveAppVirtualMachine::setOnError(ErrorHandler handler) {
  queue_.assertIsCurrent();
  machine_->setOnError(std::move(handler));
}

}  // namespace norvo::app

#pragma once
// The application's real virtual machine behind the application state's seam: a NorvoVM, its
// guest agent client and the host's connected interfaces.

#include <memory>

#include "host-app/app/AppVirtualMachine.h"
#include "platform/macos/foundation/Bundle.h"
#include "host-app/vm/NorvoVMProtocol.h"
#include "host-app/runtime/VMActor.h"

namespace norvo::app {

// Its operations run on the VM queue, like the machine's. It may be released on any thread: the
// machine itself is always let go on the VM queue.
class LiveAppVirtualMachine final : public AppVirtualMachine {
 public:
  // Makes the NorvoVM from `bundle`'s resources; call on `queue`. Throws what the construction
  // throws.
  static std::shared_ptr<AppVirtualMachine> make(vm::VMActor& queue, const platform::macos::Bundle& bundle);

  LiveAppVirtualMachine(vm::VMActor& queue, std::shared_ptr<vm::NorvoVMProtocol> machine);
  ~LiveAppVirtualMachine() override;
  LiveAppVirtualMachine(const LiveAppVirtualMachine&) = delete;
  LiveAppVirtualMachine& operator=(const LiveAppVirtualMachine&) = delete;

  // The machine itself, for the debug window's calls.
  const std::shared_ptr<vm::NorvoVMProtocol>& machine() const { return machine_; }

  boost::asio::awaitable<void> start() override;
  boost::asio::awaitable<std::string> getIPAddress() override;
  boost::asio::awaitable<CheckHealthResponse> checkHealth(std::string url) override;
  std::set<std::string> connectedInterfaceIdentifiers() override;
  vm::InterfaceListing refreshNetworkInterfaces() override;
  void selectNetworkInterface(const std::string& id) override;
  void setOnError(ErrorHandler handler) override;

 private:
  vm::VMActor& queue_;
  std::shared_ptr<vm::NorvoVMProtocol> machine_;
};

}  // namespace norvo::app

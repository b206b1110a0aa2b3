#pragma once
// The application's real virtual machine behind the seams of the application state and the debug
// window: a NorvoVM, its guest agent client, and the host's interface list.
//
// Only on the VM queue, like the NorvoVM it holds; destroying it (on any thread) hands the
// machine to the VM queue, where it is torn down.

#include <memory>
#include <set>
#include <string>

#include "app/AppVirtualMachine.h"
#include "app/DebugWindowGuest.h"
#include "vm/GuestAgentClient.h"
#include "vm/NorvoVMProtocol.h"
#include "vm/VMActor.h"

namespace norvo::app {

class LiveAppVirtualMachine final : public AppVirtualMachine, public DebugWindowGuest {
 public:
  LiveAppVirtualMachine(vm::VMActor& queue, std::shared_ptr<vm::NorvoVMProtocol> machine);
  ~LiveAppVirtualMachine() override;
  LiveAppVirtualMachine(const LiveAppVirtualMachine&) = delete;
  LiveAppVirtualMachine& operator=(const LiveAppVirtualMachine&) = delete;

  boost::asio::awaitable<void> start() override;
  boost::asio::awaitable<std::string> getIPAddress() override;
  boost::asio::awaitable<CheckHealthResponse> checkHealth(std::string url) override;
  std::set<std::string> connectedInterfaceIdentifiers() override;
  vm::InterfaceListing refreshNetworkInterfaces() override;
  void selectNetworkInterface(const std::string& id) override;
  void setOnError(ErrorHandler handler) override;

  boost::asio::awaitable<vm::GuestMemoryUsage> getMemoryUsage() override;
  boost::asio::awaitable<vm::ServiceStatus> getServiceStatus(std::string unit) override;
  boost::asio::awaitable<vm::ServiceControlResult> controlService(std::string unit, ServiceAction action) override;

 private:
  // The connected guest agent client; throws NorvoVMError noVirtioSocketDevice when there is none.
  std::shared_ptr<vm::GuestAgentClient> client() const;

  vm::VMActor& queue_;
  std::shared_ptr<vm::NorvoVMProtocol> machine_;
};

}  // namespace norvo::app

#pragma once
// The one Linux virtual machine of the application: built from the bundle's kernel, ramdisk and
// disk images, the user's data disk and shared folder, and a bridged network device; started,
// then reached through its guest agent client. Nothing stops, restarts or rebuilds it.
//
// Only on the VM queue: made, used and destroyed there; the machine's callbacks arrive there.
// Held through std::shared_ptr; the machine's delegate and posted work hold it weakly, so
// nothing is called once it is gone.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/macos/foundation/Bundle.h"
#include "platform/macos/foundation/FileHandle.h"
#include "platform/macos/logging/Logger.h"
#include "platform/macos/virtualization/VZVirtualMachine.h"
#include "host-app/runtime/Clock.h"
#include "host-app/runtime/QueueEvent.h"
#include "host-app/vm/ConsolePipeHandler.h"
#include "host-app/vm/NorvoVMError.h"
#include "host-app/vm/NorvoVMProtocol.h"
#include "host-app/vm/PreferencesClient.h"
#include "host-app/runtime/VMActor.h"

namespace norvo::vm {

class NorvoVM final : public NorvoVMProtocol, public std::enable_shared_from_this<NorvoVM> {
 public:
  class Delegate;
  using Error = NorvoVMError;
  using ErrorCase = NorvoVMErrorCase;

  static constexpr std::uint32_t guestAgentPort = 50051;
  static constexpr int maxCPUCount = 4;
  static constexpr std::uint64_t memorySize = 4ull << 30;
  static constexpr const char* kernelCommandLine = "console=hvc0 root=/dev/vda";
  static constexpr const char* sharedDirectoryTag = "norvo-data";

  // Builds, validates and wires the machine on `queue` (the caller runs there), starting
  // nothing. Reads the resources of `bundle`, takes the preferences from the dependency
  // container, and waits with `clock` between connection attempts. Throws NorvoVMError for a
  // missing resource, folder or interface, and the platform's errors (FoundationError, VZError)
  // as they come.
  static std::shared_ptr<NorvoVM> create(VMActor& queue, const platform::macos::Bundle& bundle,
                                         std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>());
  ~NorvoVM() override;

  boost::asio::awaitable<void> start() override;
  // Up to `maxAttempts` (at least 1) connections of `client`, `delaySeconds` apart; on success
  // starts its monitor. Throws the last attempt's error, or, as soon as the machine has stopped
  // (its guest exited, or it was stopped for good), VZError guestStopped with the stop's text.
  boost::asio::awaitable<void> connectGuestAgent(std::shared_ptr<GuestAgentClient> client, long maxAttempts,
                                                 double delaySeconds);
  boost::asio::awaitable<GuestMemoryUsage> getMemoryUsage() override;
  std::shared_ptr<GuestAgentClient> guestAgentClient() const override { return guestAgentClient_; }
  InterfaceListing refreshNetworkInterfaces() override;
  void selectNetworkInterface(const std::string& id) override;
  const ErrorHandler& onError() const override { return onError_; }
  void setOnError(ErrorHandler handler) override { onError_ = std::move(handler); }

  // The BSD name of the bridged interface in use.
  const std::optional<std::string>& selectedNetworkInterfaceId() const { return selectedNetworkInterfaceId_; }
  // The machine, for tools and tests that look at the stand-in's guest.
  const platform::macos::VZVirtualMachine& machine() const { return *vm_; }
  platform::macos::VZVirtualMachine& machine() { return *vm_; }

  // Only create() can name this; the object must live in a std::shared_ptr.
  class ConstructionKey {
    friend class NorvoVM;
    ConstructionKey() = default;
  };
  NorvoVM(ConstructionKey, VMActor& queue, const platform::macos::Bundle& bundle, std::shared_ptr<Clock> clock);

 private:
  BridgeState bridgeState();
  void installConsoleReader();
  // The machine has stopped, for `reason`: a start still connecting gives up.
  void machineDidStop(std::string reason);

  VMActor& queue_;
  const std::shared_ptr<Clock> clock_;
  const platform::macos::Logger logger_;
  std::unique_ptr<Delegate> delegate_;  // outlives vm_, which points at it
  platform::macos::Pipe consolePipe_;
  std::shared_ptr<ConsolePipeHandler> consoleHandler_;
  std::unique_ptr<platform::macos::VZVirtualMachine> vm_;
  std::shared_ptr<platform::macos::VZVirtioSocketDevice> virtioSocketDevice_;
  std::shared_ptr<GuestAgentClient> guestAgentClient_;
  PreferencesClient preferences_;
  std::optional<std::string> selectedNetworkInterfaceId_;
  ErrorHandler onError_;
  QueueEvent machineStopped_;
  std::string stopReason_;  // set with machineStopped_
};

// The machine's delegate: logs each stop, tells the NorvoVM (if it still exists) so a start in
// progress gives up, and hands a stop with an error to its onError on the VM queue. Only on the
// VM queue.
class NorvoVM::Delegate final : public platform::macos::VZVirtualMachineDelegate {
 public:
  explicit Delegate(VMActor& queue);
  void guestDidStopVirtualMachine(platform::macos::VZVirtualMachine& machine) override;
  void virtualMachineDidStopWithError(platform::macos::VZVirtualMachine& machine,
                                      const platform::macos::VZError& error) override;

  std::weak_ptr<NorvoVM> vm;

 private:
  VMActor& queue_;
  const platform::macos::Logger logger_;
};

}  // namespace norvo::vm

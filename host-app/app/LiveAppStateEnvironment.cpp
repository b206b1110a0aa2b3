/*
 * Assembles the real clocks, network session, pasteboard and machine factory that the application
 * state works with.
 */
#include "host-app/app/LiveAppStateEnvironment.h"

#include <memory>

#include "host-app/app/ContinuousClock.h"
#include "host-app/app/LiveAppVirtualMachine.h"
#include "platform/macos/foundation/Bundle.h"
#include "platform/macos/network/URLSession.h"

namespace norvo::app {

// The machine isn't made here but when the factory is called, which must happen on the VM queue.
// The factory captures `vmQueue` by reference, so the queue has to outlive the returned
// environment.
AppState::Environment liveAppStateEnvironment(vm::MainLoop& mainLoop, vm::VMActor& vmQueue) {
  return AppState::Environment{
      .mainLoop = mainLoop,
      .vmQueue = vmQueue,
      .makeVirtualMachine = [&vmQueue] { return LiveAppVirtualMachine::make(vmQueue, platform::macos::Bundle::main()); },
      .continuousClock = std::make_shared<ContinuousClock>(),
      .wallClock = std::make_shared<SystemWallClock>(),
      .checkHostHealth = liveHostHealthCheck(std::make_shared<platform::macos::URLSession>(mainLoop.executor())),
      .pasteboard = platform::macos::Pasteboard::general(),
  };
}

}  // namespace norvo::app

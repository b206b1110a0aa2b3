// The application state on real parts: the stand-in machine (as root, in a network namespace of
// its own) boots the test bundle, whose guest runs the real guest agent twin and an HTTP server
// on port 4859. The state follows that server through a stop and a restart. Traffic goes only to
// the guest's namespace (the guest agent probes its own loopback, the host probe the guest's
// private address on the test's own veth pair).

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include "host-app/app/AppState.h"
#include "host-app/app/LiveAppVirtualMachine.h"
#include "host-app/app/testing/FastClock.h"
#include "platform/macos/appkit/Pasteboard.h"
#include "platform/macos/foundation/Bundle.h"
#include "platform/macos/network/URLSession.h"
#include "platform/posix/ProgramRun.h"
#include "platform/posix/testing/RequireRoot.h"
#include "platform/macos/virtualization/GuestNetwork.h"
#include "host-app/runtime/Hop.h"
#include "host-app/runtime/MainLoop.h"
#include "host-app/vm/NorvoVM.h"
#include "host-app/vm/PreferencesClient.h"
#include "host-app/runtime/VMActor.h"
#include "host-app/vm/testing/TestMachineHome.h"

namespace norvo::app {
namespace {

using boost::asio::awaitable;

// What the test learns of the running guest, read on the VM queue.
struct Guest {
  std::string address;
  std::string networkNamespace;
  pid_t httpServer = 0;
};

class AppStateEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NORVO_REQUIRE_ROOT();
    home_.emplace(NORVO_TEST_BUNDLE_DIR, "norvo-app-state-e2e");
  }

  void TearDown() override { home_.reset(); }

  // The guest behind the state's machine. On the main loop; waits for the VM queue.
  Guest guestOf(const AppState& state) {
    const auto live = std::dynamic_pointer_cast<LiveAppVirtualMachine>(state.vm().get());
    return vm::runBlocking(vmQueue_.executor(), [](std::shared_ptr<LiveAppVirtualMachine> machine) -> awaitable<Guest> {
      const auto& norvoVM = dynamic_cast<const vm::NorvoVM&>(*machine->machine());
      Guest guest;
      if (const auto* network = norvoVM.machine().guestNetwork()) {
        guest.address = network->guestAddress();
        guest.networkNamespace = network->namespaceName();
      }
      std::ifstream(norvoVM.machine().socketDirectory() / "http-server.pid") >> guest.httpServer;
      co_return guest;
    }(live));
  }

  // Starts the server again inside the guest's namespace; the namespace ends it with the guest.
  static void restartServer(const Guest& guest) {
    platform::posix::runProgramChecked({"ip", "netns", "exec", guest.networkNamespace, "/bin/sh", "-c",
                                        "/usr/bin/python3 -m http.server 4859 --bind 0.0.0.0 "
                                        "--directory / >/dev/null 2>&1 &"});
  }

  std::optional<vm::testing::TestMachineHome> home_;
  vm::PreferencesClient preferences_ = vm::PreferencesClient::inMemory();
  vm::ScopedDependencyOverride<vm::PreferencesKey> override_{preferences_};
  vm::MainLoop mainLoop_;
  vm::VMActor vmQueue_{"com.norvo.vesk.tests.e2e.vm-actor"};
};

TEST_F(AppStateEndToEndTest, FollowsTheRealServerThroughAStopAndARestart) {
  // Ten times real time: a minute of running poll interval lasts six seconds.
  const auto clock = std::make_shared<testing::FastClock>(10);
  platform::macos::Pasteboard pasteboard;
  const platform::macos::Bundle bundle(home_->bundleDir());
  std::shared_ptr<AppState> state;
  Observation watching;
  std::vector<std::string> changes;
  Guest guest;
  enum class Phase { booting, serverStopped, serverRestarted, done } phase = Phase::booting;

  auto finish = [&] {
    phase = Phase::done;
    watching.reset();
    state.reset();
    mainLoop_.stop();
  };
  auto onChange = [&](const ServerState& value) {
    changes.push_back(value.description());
    if (phase == Phase::booting && value.isRunning()) {
      guest = guestOf(*state);
      EXPECT_EQ(guest.address, value.ipAddress());
      ASSERT_GT(guest.httpServer, 0);
      ::kill(guest.httpServer, SIGTERM);
      phase = Phase::serverStopped;
    } else if (phase == Phase::serverStopped && value.isError()) {
      restartServer(guest);
      phase = Phase::serverRestarted;
    } else if (phase == Phase::serverRestarted && value.isRunning()) {
      finish();
    }
  };

  boost::asio::post(mainLoop_.executor(), [&] {
    state = AppState::create({
        .mainLoop = mainLoop_,
        .vmQueue = vmQueue_,
        .makeVirtualMachine = [&] { return LiveAppVirtualMachine::make(vmQueue_, bundle); },
        .continuousClock = clock,
        .wallClock = std::make_shared<testing::FastWallClock>(clock),
        .checkHostHealth = liveHostHealthCheck(std::make_shared<platform::macos::URLSession>(mainLoop_.executor())),
        .pasteboard = pasteboard,
    });
    watching = state->serverState().observe(onChange);
  });
  boost::asio::steady_timer watchdog(mainLoop_.executor(), std::chrono::seconds(120));
  watchdog.async_wait([&](boost::system::error_code cancelled) {
    if (cancelled) return;
    ADD_FAILURE() << "phase " << static_cast<int>(phase) << " did not end within 120 s";
    finish();
  });
  mainLoop_.run();
  // The machine is let go on the VM queue; wait until it has been.
  vm::runBlocking(vmQueue_.executor(), []() -> awaitable<void> { co_return; }());

  ASSERT_EQ(Phase::done, phase);
  ASSERT_FALSE(guest.address.empty()) << "run as root, the guest has an address of its own";
  // Failing polls before the server first answered may show starting with the address.
  while (!changes.empty() && changes.front() == "starting " + guest.address) changes.erase(changes.begin());
  EXPECT_EQ((std::vector<std::string>{"running " + guest.address, "starting " + guest.address,
                                      "error " + guest.address + " 'Health check failed'", "running " + guest.address}),
            changes);
  const auto names = platform::posix::networkNamespaceNames();
  EXPECT_EQ(names.end(), std::find(names.begin(), names.end(), guest.networkNamespace)) << "the guest is gone";
}

}  // namespace
}  // namespace norvo::app

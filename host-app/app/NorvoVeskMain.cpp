// norvo-vesk: the menu-bar application. With NORVO_UI=console its status item, menus and windows
// are printed on standard output and driven by commands on standard input.
//
//   norvo-vesk [--first-launch]     --first-launch shows the first-launch popover again
//
// One instance per settings folder: a second one says so and exits 1. Quitting, SIGINT and
// SIGTERM end the virtual machine with the application, at any moment.

#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "host-app/app/AppDelegate.h"
#include "host-app/app/AppState.h"
#include "host-app/app/LiveAppStateEnvironment.h"
#include "host-app/app/NorvoVMDebugWindowGuest.h"
#include "platform/macos/appkit/Application.h"
#include "platform/macos/appkit/console/ConsoleFrontEnd.h"
#include "host-app/runtime/Hop.h"
#include "host-app/runtime/MainLoop.h"
#include "host-app/runtime/VMActor.h"
#include "host-app/vm/SettingsFolderLock.h"
#include "platform/macos/virtualization/VZVirtualMachine.h"

namespace {

using namespace norvo;

app::AppDelegate::Environment liveEnvironment(vm::MainLoop& mainLoop, vm::VMActor& vmQueue) {
  app::AppState::Environment state = app::liveAppStateEnvironment(mainLoop, vmQueue);
  app::DebugWindowModel::Environment debugWindow{mainLoop.executor(), vmQueue.executor(), state.continuousClock, {}};
  return {
      .makeAppState = [state = std::move(state)] { return app::AppState::create(state); },
      .menu = {.debugWindow = std::move(debugWindow), .debugGuestOf = &app::NorvoVMDebugWindowGuest::of},
  };
}

}  // namespace

int main(int argc, char** argv) {
  using namespace norvo;
  // Before anything else (the log included): a second instance must change nothing of the first.
  std::optional<vm::SettingsFolderLock> settingsLock;
  try {
    settingsLock = vm::SettingsFolderLock::acquireForDefaults();
  } catch (const std::exception& error) {
    std::cerr << "norvo-vesk: " << error.what() << "\n";
    return 1;
  }
  vm::MainLoop& mainLoop = vm::MainLoop::shared();
  vm::VMActor& vmQueue = vm::VMActor::shared();
  auto application = platform::macos::Application::shared();
  application->attachMainLoop(mainLoop.executor().context());

  std::optional<platform::macos::ConsoleFrontEnd> console;
  if (platform::macos::ConsoleFrontEnd::isRequested()) console.emplace(mainLoop.executor(), STDIN_FILENO, std::cout);

  // An interrupt quits like the Quit item, so the stand-in's guest goes with the process.
  boost::asio::signal_set stopSignals(mainLoop.executor(), SIGINT, SIGTERM);
  stopSignals.async_wait([application](const boost::system::error_code& error, int) {
    if (!error) application->terminate();
  });

  auto delegate = std::make_shared<app::AppDelegate>(liveEnvironment(mainLoop, vmQueue));
  const int status = app::runApplication(std::vector<std::string>(argv + 1, argv + argc), delegate);

  // The stand-in's machine is a child process: tear the application's objects down on the main
  // loop, where they belong, so the machine goes too.
  auto& loop = mainLoop.executor().context();
  loop.restart();
  boost::asio::post(loop, [&] {
    stopSignals.cancel();
    console.reset();
    delegate.reset();
    loop.stop();
  });
  loop.run();
  // The machine was handed to the VM queue. A start still in progress holds it in coroutines that
  // never resume: it ends here all the same, as a machine ends with its application.
  vm::runBlocking(vmQueue.executor(), [&vmQueue]() -> boost::asio::awaitable<void> {
    platform::macos::VZVirtualMachine::stopAll(vmQueue.executor(), "The virtual machine was stopped: Norvo Vesk quit");
    co_return;
  }());
  std::cout.flush();
  return status;
}

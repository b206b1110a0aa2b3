// vmhost-cli: boots the virtual machine of a bundle with the stand-in platform and prints what
// the guest reports, or lists the host's interfaces.
//
//   vmhost-cli run --bundle DIR [--once]   boot; print "ip=<address>" and the memory figures;
//                                          with --once exit 0, else run until SIGINT/SIGTERM;
//                                          one run per settings folder, as for the app
//   vmhost-cli ifaces [--watch SECONDS]    the bridgeable interfaces and the connected set;
//                                          with --watch a line per change for SECONDS
//
// Errors go to standard error with the error's text; the exit status is then 1 (2 for usage
// errors, which say what was wrong; --help prints the usage and exits 0).

#include <signal.h>
#include <stdlib.h>
#include <string.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>  // before Asio's awaitable header
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/macos/foundation/Bundle.h"
#include "host-app/vm/BridgedInterfaceChoice.h"
#include "host-app/vm/ConnectedInterfaces.h"
#include "host-app/vm/GuestAgentClient.h"
#include "host-app/runtime/Hop.h"
#include "host-app/runtime/MainLoop.h"
#include "host-app/vm/NetworkInterfacesMonitor.h"
#include "host-app/vm/NorvoVM.h"
#include "host-app/vm/SettingsFolderLock.h"
#include "host-app/runtime/ErrorDescription.h"
#include "host-app/runtime/VMActor.h"
#include "platform/macos/virtualization/VZVirtualMachine.h"

namespace {

using namespace norvo::vm;

constexpr const char* kUsageText =
    "usage: vmhost-cli run --bundle DIR [--once]\n"
    "       vmhost-cli ifaces [--watch SECONDS]\n"
    "run boots the bundle's machine and prints ip=<address> and the guest's memory figures; with\n"
    "--once it then exits, else it runs until Ctrl-C. It copies the data disk to\n"
    "$XDG_CACHE_HOME/Norvo Vesk/, makes the shared folder $XDG_DATA_HOME/Norvo Vesk/Data and keeps\n"
    "the VM's MAC address in $XDG_CONFIG_HOME/norvo-defaults/<bundle identifier>.json. Ctrl-C or\n"
    "SIGTERM stop it at once, start-up included. It refuses to run beside the app or another run\n"
    "with the same settings.\n"
    "ifaces lists the interfaces the VM could bridge to and which are connected; with --watch it\n"
    "then prints each change for SECONDS.\n";

// Prints what is wrong with the command line and the usage; returns the usage status.
int usageError(const std::string& problem) {
  std::cerr << "vmhost-cli: " << problem << "\n" << kUsageText;
  return 2;
}

std::string joined(const std::set<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

void printMemory(const GuestMemoryUsage& usage) {
  const auto& s = usage.system;
  std::printf("memory total=%llu available=%llu free=%llu buffers=%llu cached=%llu swapTotal=%llu swapFree=%llu\n",
              static_cast<unsigned long long>(s.totalBytes), static_cast<unsigned long long>(s.availableBytes),
              static_cast<unsigned long long>(s.freeBytes), static_cast<unsigned long long>(s.buffersBytes),
              static_cast<unsigned long long>(s.cachedBytes), static_cast<unsigned long long>(s.swapTotalBytes),
              static_cast<unsigned long long>(s.swapFreeBytes));
  std::printf("processes=%zu\n", usage.processes.size());
}

std::string signalName(int signal) { return std::string("SIG") + sigabbrev_np(signal); }

// Boots the bundle's machine and prints what its guest reports; with `once` it ends there, else
// at SIGINT or SIGTERM (status 0). A signal during start-up stops the machine at once, and the
// run ends with 128 + the signal's number.
int run(const std::string& bundleDir, bool once) {
  const std::filesystem::path bundlePath = std::filesystem::absolute(bundleDir);
  std::error_code ignored;
  if (!std::filesystem::is_directory(bundlePath, ignored)) {
    std::cerr << "vmhost-cli: no bundle folder at " << bundlePath.string() << "\n";
    return 1;
  }
  // Held until the machine is gone, when this function returns.
  std::optional<SettingsFolderLock> lock;
  try {
    lock = SettingsFolderLock::acquireForDefaults();
  } catch (const std::exception& error) {
    std::cerr << "vmhost-cli: " << error.what() << "\n";
    return 1;
  }

  // The main bundle is the one named on the command line, for every part of the program.
  setenv("NORVO_BUNDLE_DIR", bundlePath.c_str(), 1);
  VMActor& queue = VMActor::shared();
  MainLoop& mainLoop = MainLoop::shared();
  std::shared_ptr<NorvoVM> vm;  // only on the VM queue
  bool stopping = false;        // only on the VM queue
  std::optional<int> stopSignal;                 // only on the main loop
  std::optional<std::exception_ptr> bootEnded;  // only on the main loop: null, or the failure

  boost::asio::signal_set stopSignals(mainLoop.executor(), SIGINT, SIGTERM);
  stopSignals.async_wait([&](const boost::system::error_code& error, int signal) {
    if (error) return;
    stopSignal = signal;
    const std::string reason = "The virtual machine was stopped by " + signalName(signal);
    boost::asio::post(queue.executor(), [&, reason] {
      stopping = true;
      platform::macos::VZVirtualMachine::stopAll(queue.executor(), reason);
    });
    if (bootEnded) mainLoop.stop();  // otherwise the boot, failing at once, stops the loop
  });
  boost::asio::co_spawn(
      queue.executor(),
      [&]() -> boost::asio::awaitable<void> {
        if (stopping) throw std::runtime_error("stopped before the virtual machine was made");
        vm = NorvoVM::create(queue, platform::macos::Bundle::main());
        co_await vm->start();
        const std::string address = co_await vm->guestAgentClient()->getIPAddress();
        std::printf("ip=%s\n", address.c_str());
        printMemory(co_await vm->getMemoryUsage());
        std::fflush(stdout);
      },
      [&](std::exception_ptr failure) {
        boost::asio::post(mainLoop.executor(), [&, failure] {
          bootEnded = failure;
          if (failure || once || stopSignal) mainLoop.stop();
        });
      });
  mainLoop.run();

  int status = 0;
  if (stopSignal && *bootEnded) {
    std::cerr << "vmhost-cli: stopped by " << signalName(*stopSignal) << " while the virtual machine was starting\n";
    status = 128 + *stopSignal;
  } else if (*bootEnded) {
    std::cerr << "vmhost-cli: " << describe(*bootEnded) << " (bundle " << bundlePath.string() << ")\n";
    status = 1;
  }
  // The machine belongs to the VM queue: it goes there, with its guest and network.
  runBlocking(queue.executor(), [&]() -> boost::asio::awaitable<void> {
    vm.reset();
    co_return;
  }());
  return status;
}

// The interfaces the VM could bridge to, one a line under a header, connected ones marked.
void printInterfaces(const std::set<std::string>& connected) {
  std::printf("interfaces the VM can bridge to:\n");
  for (const auto& interface : platform::macos::VZBridgedNetworkInterface::networkInterfaces()) {
    const NetworkInterface record = NetworkInterface::from(interface);
    std::string line = "  " + record.id;
    if (record.displayName != record.id) line += " (" + record.displayName + ")";
    if (connected.contains(record.id)) line += "  connected";
    std::printf("%s\n", line.c_str());
  }
  std::printf("connected: %s\n", connected.empty() ? "none" : joined(connected).c_str());
  std::fflush(stdout);
}

int interfaces(std::optional<int> watchSeconds) {
  if (!watchSeconds) {
    printInterfaces(connectedInterfaceIdentifiers());
    return 0;
  }
  MainLoop& mainLoop = MainLoop::shared();
  std::set<std::string> connected;
  // A notification does not always change the connected set: only a change is printed.
  NetworkInterfacesMonitor monitor(mainLoop.executor(), [&connected] {
    std::set<std::string> now = connectedInterfaceIdentifiers();
    if (now == connected) return;
    connected = std::move(now);
    std::printf("changed: connected: %s\n", connected.empty() ? "none" : joined(connected).c_str());
    std::fflush(stdout);
  });
  // Watching starts before the listing is read, so that every change after the listing is seen
  // (its notification is handled once the loop runs, after the listing).
  monitor.start();
  connected = connectedInterfaceIdentifiers();
  printInterfaces(connected);
  if (!monitor.isRunning()) {
    std::cerr << "vmhost-cli: the network configuration cannot be watched\n";
    return 1;
  }
  boost::asio::steady_timer timer(mainLoop.executor(), std::chrono::seconds(*watchSeconds));
  timer.async_wait([&](const boost::system::error_code&) {
    monitor.stop();
    mainLoop.stop();
  });
  mainLoop.run();
  return 0;
}

// A whole number of seconds from 1 up, or nothing.
std::optional<int> parseSeconds(const std::string& text) {
  int seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (error != std::errc() || end != text.data() + text.size() || seconds < 1) return std::nullopt;
  return seconds;
}

bool isHelp(const std::string& argument) { return argument == "--help" || argument == "-h"; }

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& argument : args) {
    if (isHelp(argument)) {
      std::cout << kUsageText;
      return 0;
    }
  }
  if (args.empty()) return usageError("missing the command: run or ifaces");
  if (args[0] == "run") {
    std::optional<std::string> bundle;
    bool once = false;
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--bundle") {
        if (i + 1 == args.size()) return usageError("--bundle needs a folder");
        bundle = args[++i];
      } else if (args[i] == "--once") {
        once = true;
      } else {
        return usageError("unknown argument '" + args[i] + "' for run");
      }
    }
    return bundle ? run(*bundle, once) : usageError("run needs --bundle DIR");
  }
  if (args[0] == "ifaces") {
    if (args.size() == 1) return interfaces(std::nullopt);
    if (args[1] != "--watch") return usageError("unknown argument '" + args[1] + "' for ifaces");
    if (args.size() == 2) return usageError("--watch needs a number of seconds");
    if (args.size() > 3) return usageError("unknown argument '" + args[3] + "' for ifaces");
    if (const auto seconds = parseSeconds(args[2])) return interfaces(*seconds);
    return usageError("--watch needs a whole number of seconds from 1 up, not '" + args[2] + "'");
  }
  return usageError("unknown command '" + args[0] + "'");
}

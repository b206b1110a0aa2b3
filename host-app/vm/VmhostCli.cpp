// vmhost-cli: boots the virtual machine of a bundle with the stand-in platform and prints what
// the guest reports, or lists the host's interfaces.
//
//   vmhost-cli run --bundle DIR [--once]   boot; print "ip=<address>" and the memory figures;
//                                          with --once exit 0, else run until SIGINT/SIGTERM
//   vmhost-cli ifaces [--watch SECONDS]    the bridgeable interfaces and the connected set;
//                                          with --watch a line per change for SECONDS
//
// Errors go to standard error with the error's text; the exit status is then 1 (2 for usage
// errors, which say what was wrong; --help prints the usage and exits 0).

#include <signal.h>
#include <stdlib.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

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
#include "host-app/runtime/VMActor.h"

namespace {

using namespace norvo::vm;

constexpr const char* kUsageText =
    "usage: vmhost-cli run --bundle DIR [--once]\n"
    "       vmhost-cli ifaces [--watch SECONDS]\n"
    "run boots the bundle's machine and prints ip=<address> and the guest's memory figures; with\n"
    "--once it then exits, else it runs until Ctrl-C. It copies the data disk to\n"
    "$XDG_CACHE_HOME/Norvo Vesk/, makes the shared folder $XDG_DATA_HOME/Norvo Vesk/Data and keeps\n"
    "the VM's MAC address in $XDG_CONFIG_HOME/norvo-defaults/<bundle identifier>.json.\n"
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

// Waits for SIGINT or SIGTERM (blocked in every thread from the start).
void waitForStopSignal(const sigset_t& signals) {
  int received = 0;
  sigwait(&signals, &received);
}

int run(const std::string& bundleDir, bool once) {
  const std::filesystem::path bundlePath = std::filesystem::absolute(bundleDir);
  std::error_code ignored;
  if (!std::filesystem::is_directory(bundlePath, ignored)) {
    std::cerr << "vmhost-cli: no bundle folder at " << bundlePath.string() << "\n";
    return 1;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // The main bundle is the one named on the command line, for every part of the program.
  setenv("NORVO_BUNDLE_DIR", bundlePath.c_str(), 1);
  VMActor& queue = VMActor::shared();
  std::shared_ptr<NorvoVM> vm;
  int status = 0;
  try {
    runBlocking(queue.executor(), [&]() -> boost::asio::awaitable<void> {
      vm = NorvoVM::create(queue, platform::macos::Bundle::main());
      co_await vm->start();
      const std::string address = co_await vm->guestAgentClient()->getIPAddress();
      std::printf("ip=%s\n", address.c_str());
      printMemory(co_await vm->getMemoryUsage());
      std::fflush(stdout);
    }());
    if (!once) waitForStopSignal(signals);
  } catch (const std::exception& error) {
    std::cerr << "vmhost-cli: " << error.what() << " (bundle " << bundlePath.string() << ")\n";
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
  std::set<std::string> connected = connectedInterfaceIdentifiers();
  printInterfaces(connected);
  if (!watchSeconds) return 0;
  MainLoop& mainLoop = MainLoop::shared();
  // A notification does not always change the connected set: only a change is printed.
  NetworkInterfacesMonitor monitor(mainLoop.executor(), [&connected] {
    std::set<std::string> now = connectedInterfaceIdentifiers();
    if (now == connected) return;
    connected = std::move(now);
    std::printf("changed: connected: %s\n", connected.empty() ? "none" : joined(connected).c_str());
    std::fflush(stdout);
  });
  monitor.start();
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

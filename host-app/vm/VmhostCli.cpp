// vmhost-cli: boots the virtual machine of a bundle with the stand-in platform and prints what
// the guest reports, or lists the host's interfaces.
//
//   vmhost-cli run --bundle DIR [--once]   boot; print "ip=<address>" and the memory figures;
//                                          with --once exit 0, else run until SIGINT/SIGTERM
//   vmhost-cli ifaces [--watch SECONDS]    the bridgeable interfaces and the connected set;
//                                          with --watch a line per change for SECONDS
//
// Errors go to standard error with the error's text; the exit status is then 1 (2 for usage).

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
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

int usage() {
  std::cerr << "usage: vmhost-cli run --bundle DIR [--once]\n"
               "       vmhost-cli ifaces [--watch SECONDS]\n";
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
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  // The main bundle is the one named on the command line, for every part of the program.
  setenv("NORVO_BUNDLE_DIR", std::filesystem::absolute(bundleDir).c_str(), 1);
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
    std::cerr << "vmhost-cli: " << error.what() << "\n";
    status = 1;
  }
  // The machine belongs to the VM queue: it goes there, with its guest and network.
  runBlocking(queue.executor(), [&]() -> boost::asio::awaitable<void> {
    vm.reset();
    co_return;
  }());
  return status;
}

void printInterfaces() {
  for (const auto& interface : platform::macos::VZBridgedNetworkInterface::networkInterfaces()) {
    const NetworkInterface record = NetworkInterface::from(interface);
    std::printf("%s\t%s\n", record.id.c_str(), record.displayName.c_str());
  }
  std::printf("connected: %s\n", joined(connectedInterfaceIdentifiers()).c_str());
  std::fflush(stdout);
}

int interfaces(std::optional<int> watchSeconds) {
  printInterfaces();
  if (!watchSeconds) return 0;
  MainLoop& mainLoop = MainLoop::shared();
  NetworkInterfacesMonitor monitor(mainLoop.executor(), [] {
    std::printf("changed: connected: %s\n", joined(connectedInterfaceIdentifiers()).c_str());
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

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  if (args[0] == "run") {
    std::optional<std::string> bundle;
    bool once = false;
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--bundle" && i + 1 < args.size()) {
        bundle = args[++i];
      } else if (args[i] == "--once") {
        once = true;
      } else {
        return usage();
      }
    }
    return bundle ? run(*bundle, once) : usage();
  }
  if (args[0] == "ifaces") {
    if (args.size() == 1) return interfaces(std::nullopt);
    if (args.size() == 3 && args[1] == "--watch") {
      try {
        const int seconds = std::stoi(args[2]);
        if (seconds > 0) return interfaces(seconds);
      } catch (const std::exception&) {
      }
    }
  }
  return usage();
}

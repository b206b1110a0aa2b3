#pragma once
// Watches the system's network configuration (interfaces, their links and addresses, the global
// IPv4 and IPv6 state) and calls a handler after each batch of changes, so the application can
// refresh its interface list.
//
// Only on the main loop: created, started, stopped and destroyed there; the handler runs there.

#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "platform/macos/systemconfiguration/SCDynamicStore.h"

namespace norvo::vm {

class NetworkInterfacesMonitor {
 public:
  // A monitor that is not running yet. `mainLoop` is the main loop's executor; `onChange` runs
  // there once per batch of changes, unfiltered and uncoalesced.
  NetworkInterfacesMonitor(boost::asio::any_io_executor mainLoop, std::function<void()> onChange);
  // Stops first, so no change reaches a destroyed monitor.
  ~NetworkInterfacesMonitor();
  NetworkInterfacesMonitor(const NetworkInterfacesMonitor&) = delete;
  NetworkInterfacesMonitor& operator=(const NetworkInterfacesMonitor&) = delete;

  // Starts watching; does nothing when already running. When the store object or its run-loop
  // source cannot be made, the monitor stays inactive without a message.
  void start();
  // Stops watching; does nothing when not running.
  void stop();
  bool isRunning() const { return store_ != nullptr; }

 private:
  static void storeChanged(platform::macos::SCDynamicStore& store, const std::vector<std::string>& keys,
                           void* context);

  std::shared_ptr<platform::macos::SCDynamicStore> store_;
  std::shared_ptr<platform::macos::RunLoopSource> source_;
  // Shared with the tasks the store's callout posts; they hold it weakly, so a task posted
  // before the monitor went finds it gone.
  std::shared_ptr<std::function<void()>> onChange_;
  boost::asio::any_io_executor mainLoop_;
};

}  // namespace norvo::vm

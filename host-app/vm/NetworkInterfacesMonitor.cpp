/*
 * Subscribes to changes of the system's network state and turns each notification into a task
 * posted to the main loop. start() keeps the store and its source only once both exist, so a
 * non-null store_ means running, and stop() undoes this.
 */
#include "host-app/vm/NetworkInterfacesMonitor.h"

#include <boost/asio/post.hpp>

namespace norvo::vm {

using platform::macos::RunLoopSource;
using platform::macos::SCDynamicStore;

NetworkInterfacesMonitor::NetworkInterfacesMonitor(boost::asio::any_io_executor mainLoop,
                                                   std::function<void()> onChange)
    : onChange_(std::make_shared<std::function<void()>>(std::move(onChange))), mainLoop_(std::move(mainLoop)) {}

NetworkInterfacesMonitor::~NetworkInterfacesMonitor() { stop(); }

void NetworkInterfacesMonitor::start() {
  if (store_) return;
  auto store = SCDynamicStore::create("NorvoVesk.NetworkInterfacesMonitor", &storeChanged, this);
  if (!store) return;
  store->setNotificationKeys({}, {"State:/Network/Interface/.*", "Setup:/Network/Interface/.*",
                                  "State:/Network/Global/IPv4", "State:/Network/Global/IPv6"});
  auto source = store->createRunLoopSource(0);
  if (!source) return;
  source->addToRunLoop(mainLoop_);
  store_ = std::move(store);
  source_ = std::move(source);
}

void NetworkInterfacesMonitor::stop() {
  // The source leaves the loop before the store goes, because the store's callout carries a raw
  // pointer to this monitor.
  if (source_) source_->removeFromRunLoop();
  source_.reset();
  store_.reset();
}

// On the main loop, once per batch: hands the change to a task of its own.
void NetworkInterfacesMonitor::storeChanged(SCDynamicStore&, const std::vector<std::string>&, void* context) {
  auto* monitor = static_cast<NetworkInterfacesMonitor*>(context);
  if (!monitor) return;
  // The task captures the handler weakly and no monitor pointer, so it does nothing if the monitor
  // is destroyed first.
  boost::asio::post(monitor->mainLoop_, [handler = std::weak_ptr(monitor->onChange_)] {
    if (auto onChange = handler.lock(); onChange && *onChange) (*onChange)();
  });
}

}  // namespace norvo::vm

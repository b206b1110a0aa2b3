#pragma once
// The traffic devices start towards the controller over the exchange manager: the later reports
// of live subscriptions, invokes of the commands the controller serves, and BDX transfers. Each
// exchange a device starts is driven on a thread of its own (ExchangeThreads) with every wait
// bounded; what the layer above must see is posted to the Matter thread, in order:
// - a report of a routed subscription goes to its observer; one of an unknown or cancelled
//   subscription is answered with InvalidSubscription, which ends it at the device;
// - an invoke (after a timed request when there is one) on an operational session goes to the
//   handler's onInvoke as {the session's node id, its fabric index}, and the handler's answer goes
//   back on the exchange; on any other session it is refused with UnsupportedAccess;
// - each BDX message of a transfer goes to the handler's onBdxMessage, its reply back on the same
//   exchange, until a status report, the transfer's last acknowledgement or the device's silence.
//
// Thread safety: takeInteraction() and takeBdx() on the exchange manager's I/O thread (they never
// block); setHandler() on the Matter thread; the subscription calls from any thread
// (cancelSubscriptionsOf() forgets the subscribes whose subscribing() came before it).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/matter/network/DeviceNetwork.h"
#include "platform/matter/network/ip/ExchangeManager.h"
#include "platform/matter/network/ip/ExchangeThreads.h"
#include "platform/matter/network/ip/InteractionClient.h"

namespace matter::ip {

inline constexpr uint16_t kBdxProtocol = 0x0002;

class DeviceTraffic {
 public:
  // How long the Matter thread's handler may take to answer, and how long a device may stay
  // silent in the middle of a transfer, before the exchange is given up.
  struct Limits {
    Milliseconds handlerAnswer{10000};
    Milliseconds deviceSilence{30000};
    size_t exchanges = 32;  // device-started exchanges driven at once
  };

  // `manager` must outlive this.
  explicit DeviceTraffic(ExchangeManager& manager, const Limits& limits);
  // Stops the exchange manager (nothing is taken after), ends every wait and joins the threads.
  ~DeviceTraffic();
  DeviceTraffic(const DeviceTraffic&) = delete;
  DeviceTraffic& operator=(const DeviceTraffic&) = delete;

  // Where invokes and BDX messages go (not owned; null: invokes are answered with Failure, BDX
  // transfers refused).
  void setHandler(network::IncomingInteractionHandler* handler);

  // An exchange a device started with an Interaction Model message, or with a BDX one.
  void takeInteraction(std::unique_ptr<Exchange> exchange, Message first);
  void takeBdx(std::unique_ptr<Exchange> exchange, Message first);

  // A subscribe to `node` for `observer` (not owned) is under way: reports of the node's
  // subscriptions not yet routed wait for it (bounded) instead of being refused. The ticket it
  // gives is ended by one subscribeEnded().
  uint64_t subscribing(network::NodeId node, network::SubscriptionObserver* observer);
  // Ends the subscribe of `ticket`: when it made subscription `id` (0: it failed) and its observer
  // was not forgotten meanwhile, the later reports of `id` of `node` go to that observer.
  void subscribeEnded(network::NodeId node, uint64_t ticket, app::SubscriptionId id);
  // Posts `report` to the observer of its subscription on the Matter thread; dropped there when
  // the subscription is no longer routed.
  void deliver(network::NodeId node, SubscriptionReport report);
  // Forgets subscription `id` (of any node): its observer is called no more.
  void cancelSubscription(app::SubscriptionId id);
  // Forgets `observer`: its subscriptions and the subscribes under way for it.
  void cancelSubscriptionsOf(network::SubscriptionObserver* observer);

  // Device-started exchanges being driven now (for tests and logs).
  size_t activeExchanges() const { return threads_.running(); }

 private:
  struct Shared;
  void serveInvoke(Exchange& exchange, Message message);
  void relayBdx(Exchange& exchange, Message message);
  void takeReports(Exchange& exchange, const Message& first);

  ExchangeManager& manager_;
  const Limits limits_;
  std::shared_ptr<Shared> shared_;  // also held by what is posted to the Matter thread
  ExchangeThreads threads_;         // last: joined before what the threads use goes
};

}  // namespace matter::ip

/*
 * Drives the exchanges that devices open: the I/O thread hands each to a worker thread, which
 * decodes, waits and replies, while handlers and observers run on the Matter thread. The two sides
 * meet in one shared block with a single mutex and condition variable: a worker posts a closure,
 * then waits on a mailbox that the handler's callback fills. Reports are accepted for
 * subscriptions that a subscribing()/subscribeEnded() pair has routed. Closures posted to the
 * Matter thread hold the shared block and not the traffic object, so they may still run after it
 * is gone.
 */
#include "platform/matter/network/ip/DeviceTraffic.h"

#include <deque>
#include <optional>
#include <utility>

#include "platform/matter/bdx/BdxMessages.h"
#include "platform/matter/core/Logging.h"
#include "platform/matter/network/ip/StatusReport.h"
#include "platform/matter/system/ScheduleLambda.h"

namespace matter::ip {
namespace {

using network::IncomingInteractionHandler;
using network::NodeId;
using network::ScopedNodeId;
constexpr const char* kModule = "IP";

// A device's timed action may arrive this much after its window, and is then refused.
constexpr Milliseconds kTimedGrace{2000};

// A handler's reply on its way from the Matter thread to the worker. The type alone decides which
// protocol it is sent in.
struct BdxMessage {
  uint8_t type = 0;
  Bytes payload;
};

void sendStatus(Exchange& exchange, uint32_t status) {
  (void)exchange.send(kInteractionModelProtocol, im::kStatusResponse, im::encodeStatusResponse(status));
}

// A BDX message goes in the BDX protocol, but its status report in the secure channel's.
Error sendBdx(Exchange& exchange, const BdxMessage& message) {
  const bool report = message.type == static_cast<uint8_t>(bdx::MessageType::kStatusReport);
  return exchange.send(report ? kSecureChannelProtocol : kBdxProtocol, message.type, message.payload);
}

BdxMessage bdxRefusal(bdx::StatusCode code) {
  return {static_cast<uint8_t>(bdx::MessageType::kStatusReport), bdx::encodeStatusReport(code)};
}

}  // namespace

// What the threads and the Matter thread share; outlives the traffic while posts hold it.
struct DeviceTraffic::Shared {
  std::mutex mutex;
  // One condition variable serves mailbox waits and route waits alike, so wakers use notify_all:
  // notify_one could wake a thread whose condition is still false.
  std::condition_variable changed;
  // Protected by mutex.
  bool stopping = false;
  IncomingInteractionHandler* handler = nullptr;
  // Keyed by node as well as id, because each device picks its own subscription ids and two
  // devices may pick the same one.
  std::map<std::pair<NodeId, app::SubscriptionId>, network::SubscriptionObserver*> routes;
  // A count, since subscribes to one node may overlap; an entry exists only while its count is
  // above zero, which routed() relies on.
  std::map<NodeId, int> subscribing;
  std::map<uint64_t, network::SubscriptionObserver*> subscribeObservers;  // by ticket, until routed
  uint64_t nextTicket = 1;

  template <typename T>
  struct Mailbox {
    // Held by shared_ptr in the worker and in the posted closure, so an answer that comes after
    // the worker gave up still has a box to land in.
    std::deque<T> items;  // Protected by Shared::mutex
  };
  template <typename T>
  void put(Mailbox<T>& box, T item) {
    std::lock_guard lock(mutex);
    box.items.push_back(std::move(item));
    changed.notify_all();
  }
  // The next item, waiting up to `timeout`; nullopt when none came or the traffic stops.
  template <typename T>
  std::optional<T> take(Mailbox<T>& box, Milliseconds timeout) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, timeout, [&] { return stopping || !box.items.empty(); });
    // Decided by the box and not by the wait's outcome: an item already there is returned even
    // when the traffic is stopping.
    if (box.items.empty()) return std::nullopt;
    T item = std::move(box.items.front());
    box.items.pop_front();
    return item;
  }
  IncomingInteractionHandler* currentHandler() {
    std::lock_guard lock(mutex);
    return handler;
  }
  // Whether `id` of `node` is routed, waiting (up to `timeout`) while a subscribe to the node runs.
  bool routed(NodeId node, app::SubscriptionId id, Milliseconds timeout) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, timeout, [&] {
      return stopping || routes.contains({node, id}) || !subscribing.contains(node);
    });
    // Looked up again because the wait also ends on timeout, on stopping and when the last
    // subscribe to the node has ended without making this id.
    return routes.contains({node, id});
  }
};

DeviceTraffic::DeviceTraffic(ExchangeManager& manager, const Limits& limits)
    : manager_(manager), limits_(limits), shared_(std::make_shared<Shared>()), threads_(limits.exchanges) {}

// The order matters: no new exchange may come in once the waits are being ended. The lock is
// released at the end of the body, before the members go, so the workers that threads_ then joins
// can take it, see `stopping` and finish.
DeviceTraffic::~DeviceTraffic() {
  manager_.stop();
  std::lock_guard lock(shared_->mutex);
  shared_->stopping = true;
  shared_->handler = nullptr;
  shared_->routes.clear();
  shared_->changed.notify_all();
}

void DeviceTraffic::setHandler(IncomingInteractionHandler* handler) {
  std::lock_guard lock(shared_->mutex);
  shared_->handler = handler;
}

void DeviceTraffic::takeInteraction(std::unique_ptr<Exchange> exchange, Message first) {
  // Shared because std::function needs a copyable closure, and because `taken` must still be
  // usable here for the Busy answer when no thread starts.
  std::shared_ptr<Exchange> taken = std::move(exchange);
  std::function<void()> work;
  switch (first.header.opcode) {
    case im::kReportData:
      work = [this, taken, first] { takeReports(*taken, first); };
      break;
    case im::kInvokeRequest:
    case im::kTimedRequest:
      work = [this, taken, first] { serveInvoke(*taken, first); };
      break;
    default:
      return sendStatus(*taken, im::kInvalidAction);  // the controller serves no reads or writes
  }
  if (!threads_.start(std::move(work))) sendStatus(*taken, im::kBusy);
}

void DeviceTraffic::takeBdx(std::unique_ptr<Exchange> exchange, Message first) {
  std::shared_ptr<Exchange> taken = std::move(exchange);
  if (!threads_.start([this, taken, first] { relayBdx(*taken, first); })) {
    (void)sendBdx(*taken, bdxRefusal(bdx::kResponderBusy));
  }
}

void DeviceTraffic::takeReports(Exchange& exchange, const Message& first) {
  const auto peer = manager_.sessionPeer(exchange.session());
  const NodeId node = peer ? peer->nodeId : 0;  // 0 routes nothing: refused
  SubscriptionReport report;
  uint32_t seen = 0;
  // Asked with the report's subscription id. It may block this worker: a device can send a report
  // before the subscribing thread has called subscribeEnded(), and routed() waits for that.
  const auto wanted = [&](uint32_t id) {
    seen = id;
    return node != 0 && shared_->routed(node, id, limits_.handlerAnswer);
  };
  if (Error e = InteractionClient::takeReports(exchange, first, wanted, report); !e.ok()) {
    if (e.code() == errors::kNotFound) {
      MATTER_LOG_PROGRESS(kModule, "Subscription %u of node 0x%016llX ended: not live here", seen,
                          static_cast<unsigned long long>(node));
    }
    return;
  }
  deliver(node, std::move(report));
}

// Runs one command from request to answer: checks the session, goes through the timed handshake if
// there is one, posts the command to the Matter thread and waits for its answer. Each refusal ends
// the exchange with a status.
void DeviceTraffic::serveInvoke(Exchange& exchange, Message message) {
  const auto peer = manager_.sessionPeer(exchange.session());
  if (!peer || !peer->operational()) return sendStatus(exchange, im::kUnsupportedAccess);
  bool timed = false;
  if (message.header.opcode == im::kTimedRequest) {
    uint16_t window = 0;
    if (!im::decodeTimedRequest(message.payload, window).ok()) return sendStatus(exchange, im::kInvalidAction);
    sendStatus(exchange, im::kSuccess);
    // With a window of 500 ms the wait below lasts up to 2500 ms: an invoke arriving after 800 ms
    // is answered with Timeout, and when none has come by 2500 ms the exchange ends without an
    // answer.
    const auto deadline = std::chrono::steady_clock::now() + Milliseconds(window);
    if (!exchange.receive(message, Milliseconds(window) + kTimedGrace).ok()) return;
    if (std::chrono::steady_clock::now() > deadline) return sendStatus(exchange, im::kTimeout);
    if (message.header.protocolId != kInteractionModelProtocol || message.header.opcode != im::kInvokeRequest) {
      return sendStatus(exchange, im::kInvalidAction);
    }
    timed = true;
  }
  im::InvokeRequest request;
  if (!im::decodeInvokeRequest(message.payload, request).ok() || request.commands != 1) {
    return sendStatus(exchange, im::kInvalidAction);  // batched commands are not served
  }
  // Refuses both ways round: an invoke marked timed without a timed request before it, and an
  // unmarked one after a timed request.
  if (request.timed != timed) return sendStatus(exchange, im::kTimedRequestMismatch);

  using network::InvokeAnswer;
  auto box = std::make_shared<Shared::Mailbox<InvokeAnswer>>();
  const ScopedNodeId from{peer->nodeId, peer->fabricIndex};
  system::scheduleLambda([shared = shared_, box, from, request] {
    // The mutex is released again before the handler is called, so the handler may answer from
    // inside onInvoke: put() takes the same non-recursive mutex.
    IncomingInteractionHandler* handler = shared->currentHandler();
    if (handler == nullptr) return shared->put(*box, InvokeAnswer::ofStatus(im::kFailure));
    handler->onInvoke(from, request.path, request.fields,
                      [shared, box](const InvokeAnswer& answer) { shared->put(*box, answer); });
  });
  // A handler that does not answer in time fails the command, as one that drops it does.
  const auto answer = shared_->take(*box, limits_.handlerAnswer).value_or(InvokeAnswer::ofStatus(im::kFailure));
  // A success without fields has no response command to carry, so it goes back as a plain status,
  // as failures do.
  if (answer.status != im::kSuccess || answer.fields.empty()) {
    (void)exchange.send(kInteractionModelProtocol, im::kInvokeResponse,
                        im::encodeInvokeStatusResponse(request.path, answer.status));
    return;
  }
  (void)exchange.send(kInteractionModelProtocol, im::kInvokeResponse,
                      im::encodeInvokeResponse({request.path.endpoint, request.path.cluster, answer.responseCommand},
                                               answer.fields));
}

void DeviceTraffic::relayBdx(Exchange& exchange, Message message) {
  const auto peer = manager_.sessionPeer(exchange.session());
  if (!peer || !peer->operational()) return (void)sendBdx(exchange, bdxRefusal(bdx::kStatusUnknown));
  const ScopedNodeId from{peer->nodeId, peer->fabricIndex};
  // One box serves the whole transfer and each round takes one item, so the handler must reply at
  // most once per message; a second reply would be sent as the answer to the next message.
  auto box = std::make_shared<Shared::Mailbox<BdxMessage>>();
  constexpr auto kStatusReport = static_cast<uint8_t>(bdx::MessageType::kStatusReport);
  for (;;) {
    const bool report = message.header.protocolId == kSecureChannelProtocol && message.header.opcode == kStatusReport;
    if (message.header.protocolId != kBdxProtocol && !report) {
      return (void)sendBdx(exchange, bdxRefusal(bdx::kUnexpectedMessage));
    }
    system::scheduleLambda([shared = shared_, box, from, type = message.header.opcode, payload = message.payload] {
      IncomingInteractionHandler* handler = shared->currentHandler();
      if (handler == nullptr) return shared->put(*box, bdxRefusal(bdx::kStatusUnknown));
      handler->onBdxMessage(from, type, payload, [shared, box](uint8_t replyType, const Bytes& reply) {
        shared->put(*box, BdxMessage{replyType, reply});
      });
    });
    // Nothing answers a status report or the acknowledgement of the last block: the transfer ends.
    if (report || message.header.opcode == static_cast<uint8_t>(bdx::MessageType::kBlockAckEOF)) return;
    const auto reply = shared_->take(*box, limits_.handlerAnswer);
    if (!reply) return (void)sendBdx(exchange, bdxRefusal(bdx::kStatusUnknown));
    if (!sendBdx(exchange, *reply).ok() || reply->type == kStatusReport) return;
    if (!exchange.receive(message, limits_.deviceSilence).ok()) return;  // gone silent, or MRP gave up
  }
}

uint64_t DeviceTraffic::subscribing(NodeId node, network::SubscriptionObserver* observer) {
  std::lock_guard lock(shared_->mutex);
  ++shared_->subscribing[node];
  const uint64_t ticket = shared_->nextTicket++;
  shared_->subscribeObservers[ticket] = observer;
  return ticket;
}

// The count, the route and the ticket change under one lock, so a report waiting in routed() never
// sees the subscribe ended but its route not yet made. With two subscribes under way the count
// goes from 2 to 1 and reports of unknown ids keep waiting for the other.
void DeviceTraffic::subscribeEnded(NodeId node, uint64_t ticket, app::SubscriptionId id) {
  std::lock_guard lock(shared_->mutex);
  if (--shared_->subscribing[node] <= 0) shared_->subscribing.erase(node);
  const auto observer = shared_->subscribeObservers.find(ticket);
  // The ticket is missing when cancelSubscriptionsOf() removed it meanwhile; no route is made
  // then, whatever the id.
  if (observer != shared_->subscribeObservers.end()) {
    if (id != 0) shared_->routes[{node, id}] = observer->second;
    shared_->subscribeObservers.erase(observer);
  }
  shared_->changed.notify_all();
}

void DeviceTraffic::deliver(NodeId node, SubscriptionReport report) {
  system::scheduleLambda([shared = shared_, node, report = std::move(report)] {
    network::SubscriptionObserver* observer = nullptr;
    {
      std::lock_guard lock(shared->mutex);
      // Looked up when the closure runs, not when it was posted, so a cancellation in between
      // takes effect. The observer is called outside the lock and may therefore cancel
      // subscriptions itself.
      const auto it = shared->routes.find({node, report.subscriptionId});
      if (it != shared->routes.end()) observer = it->second;
    }
    if (observer != nullptr) observer->onSubscriptionReport(report.subscriptionId, report.attributes, report.events);
  });
}

void DeviceTraffic::cancelSubscription(app::SubscriptionId id) {
  std::lock_guard lock(shared_->mutex);
  std::erase_if(shared_->routes, [&](const auto& route) { return route.first.second == id; });
}

void DeviceTraffic::cancelSubscriptionsOf(network::SubscriptionObserver* observer) {
  std::lock_guard lock(shared_->mutex);
  std::erase_if(shared_->routes, [&](const auto& route) { return route.second == observer; });
  std::erase_if(shared_->subscribeObservers, [&](const auto& pending) { return pending.second == observer; });
}

}  // namespace matter::ip

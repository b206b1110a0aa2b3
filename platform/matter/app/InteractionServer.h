#pragma once

// The server side of the controller: traffic that its devices start. Invokes of the clusters the
// controller serves pass the access control first and then reach the cluster registered for
// their endpoint; BDX messages go to the exchange manager's unsolicited BDX handler.

#include <cstdint>
#include <map>
#include <span>
#include <utility>

#include "platform/matter/access/AccessControl.h"
#include "platform/matter/app/CommandHandler.h"
#include "platform/matter/messaging/ExchangeManager.h"
#include "platform/matter/network/DeviceNetwork.h"

namespace matter::app {

// A served cluster's command dispatch: decodes the fields and answers through `handler`.
// Called on the Matter thread.
class CommandHandlerInterface {
 public:
  virtual ~CommandHandlerInterface() = default;
  virtual void InvokeCommand(CommandHandler& handler, const ConcreteCommandPath& path,
                             std::span<const uint8_t> fields) = 0;
  // The privilege an invoke of `command` needs.
  virtual access::Privilege RequiredPrivilege(uint32_t) const { return access::Privilege::kOperate; }
};

// Only on the Matter thread.
class InteractionServer final : public network::IncomingInteractionHandler {
 public:
  // Takes the device-initiated traffic of `network`, delivering BDX to `exchangeManager` (not
  // owned; null drops BDX). Replaces an earlier start.
  void start(network::DeviceNetwork& network, messaging::ExchangeManager* exchangeManager);
  // Stops taking traffic of the network it was started on, when that is still the process's
  // network (one replaced since is left alone).
  void stop();

  // Serves (endpoint, cluster) with `handler` (not owned); null stops serving it.
  void registerCommandHandler(uint16_t endpoint, uint32_t cluster, CommandHandlerInterface* handler);

  // Access check (subject: the peer over CASE; the privilege the cluster asks for), then the
  // cluster: UNSUPPORTED_ACCESS when refused, UNSUPPORTED_CLUSTER when nothing serves the path.
  void onInvoke(const network::ScopedNodeId& peer, const network::CommandPath& path, const network::Bytes& fields,
                std::function<void(const network::InvokeAnswer&)> respond) override;
  // To the exchange manager's BDX handler; dropped (and logged) when there is none.
  void onBdxMessage(const network::ScopedNodeId& peer, uint8_t messageType, const network::Bytes& payload,
                    std::function<void(uint8_t messageType, const network::Bytes& payload)> reply) override;

 private:
  network::DeviceNetwork* network_ = nullptr;
  messaging::ExchangeManager* exchangeManager_ = nullptr;
  std::map<std::pair<uint16_t, uint32_t>, CommandHandlerInterface*> handlers_;
};

// The process's server.
InteractionServer& interactionServer();

}  // namespace matter::app

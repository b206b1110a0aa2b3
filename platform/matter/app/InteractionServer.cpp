/*
 * Takes the interactions that devices start and hands them on: invokes pass an access check on
 * their way to the handler registered for their endpoint and cluster, and BDX messages go to the
 * exchange manager. start() hooks the server into a network and stop() lets go of it, while
 * registered handlers are kept across both.
 */
#include "platform/matter/app/InteractionServer.h"

#include "platform/matter/core/Logging.h"

namespace matter::app {
namespace {
constexpr const char* kModule = "IM";
}  // namespace

void InteractionServer::start(network::DeviceNetwork& network, messaging::ExchangeManager* exchangeManager) {
  // Lets go of the earlier network while network_ still points to it; afterwards stop() could no
  // longer find it.
  stop();
  network_ = &network;
  exchangeManager_ = exchangeManager;
  network.setIncomingInteractionHandler(this);
}

void InteractionServer::stop() {
  // A network that is no longer the process's may be gone: only the current one is unhooked.
  if (network_ != nullptr && network_ == &network::deviceNetwork()) network_->setIncomingInteractionHandler(nullptr);
  network_ = nullptr;
  exchangeManager_ = nullptr;
}

void InteractionServer::registerCommandHandler(uint16_t endpoint, uint32_t cluster, CommandHandlerInterface* handler) {
  if (handler == nullptr) {
    handlers_.erase({endpoint, cluster});
  } else {
    handlers_[{endpoint, cluster}] = handler;
  }
}

void InteractionServer::onInvoke(const network::ScopedNodeId& peer, const network::CommandPath& path,
                                 const network::Bytes& fields,
                                 std::function<void(const network::InvokeAnswer&)> respond) {
  const access::SubjectDescriptor subject{peer.fabricIndex, access::AuthMode::kCase, peer.nodeId, false};
  auto it = handlers_.find({path.endpoint, path.cluster});
  // With no handler to ask for the privilege, kOperate is used so that the access check can still
  // run.
  const access::Privilege privilege =
      it != handlers_.end() ? it->second->RequiredPrivilege(path.command) : access::Privilege::kOperate;
  const access::RequestPath request{path.cluster, path.endpoint, access::RequestType::kCommandInvokeRequest, path.command};
  // The check comes before the missing handler is reported, so a peer without access gets
  // kUnsupportedAccess for an unserved cluster too and does not learn which clusters are served.
  if (!access::GetAccessControl().check(subject, request, privilege).ok()) {
    return respond(network::InvokeAnswer::ofStatus(static_cast<uint32_t>(Status::kUnsupportedAccess)));
  }
  if (it == handlers_.end()) {
    return respond(network::InvokeAnswer::ofStatus(static_cast<uint32_t>(Status::kUnsupportedCluster)));
  }
  // Lives for this call only: if InvokeCommand() returns without an answer, the destructor sends
  // kFailure, so an answer cannot be given later.
  CommandHandler handler(subject, exchangeManager_, std::move(respond));
  it->second->InvokeCommand(handler, {path.endpoint, path.cluster, path.command}, fields);
}

void InteractionServer::onBdxMessage(const network::ScopedNodeId& peer, uint8_t messageType,
                                     const network::Bytes& payload,
                                     std::function<void(uint8_t messageType, const network::Bytes& payload)> reply) {
  const messaging::ExchangeContext exchange{peer, std::move(reply)};
  if (exchangeManager_ == nullptr || !exchangeManager_->deliverBdxMessage(exchange, messageType, payload)) {
    MATTER_LOG_ERROR(kModule, "BDX message 0x%02X from node 0x%016llX dropped: no transfer expected", messageType,
                     static_cast<unsigned long long>(peer.nodeId));
  }
}

InteractionServer& interactionServer() {
  static InteractionServer server;
  return server;
}

}  // namespace matter::app

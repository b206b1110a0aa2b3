/*
 * Answers where a node can be reached, in two ways. The first handler starts a network lookup and
 * stays alive until its outcome arrives, then reports and deletes itself. The second asks the
 * commissioner for the peer address, either at once or after the base class has connected to the
 * node. In both, a found address goes to the result slot and an error to the base slot.
 */
#include "unified-matter-sdk/methodhandlers/NodeAddressHandlers.h"

#include "platform/matter/core/Logging.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegate.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegateImpl.h"

namespace unified {
namespace {

constexpr const char* kModule = "Controller";

}  // namespace

ResolveNodeAddressHandler::ResolveNodeAddressHandler(VantraUnifiedMatterDelegate* context,
                                                     MethodHandlerResponseSlot* baseSlot, DiscoverNodeSlot* resultSlot,
                                                     const ResolveNodeAddressConfig& config)
    : MethodHandler(context, baseSlot), resultSlot_(resultSlot), config_(config) {
  deleteOnSuccess = false;  // the lookup answers later
}

matter::Error ResolveNodeAddressHandler::Execute() {
  auto& commissioner = context()->impl().commissioner();
  // The id is written back into config_, so the lookup, the log lines and the answer all use the
  // same one. It stays 0 when the commissioner is not initialized.
  if (config_.compressedFabricId == 0) {
    config_.compressedFabricId = commissioner.isInitialized() ? commissioner.getCompressedFabricId() : 0;
  }
  // Each bound gets its default on its own: a minimum of 0 with a maximum of 60000 gives 200 and
  // 60000 ms.
  const std::chrono::milliseconds minLookup(config_.minLookupTimeMs != 0 ? config_.minLookupTimeMs : kDefaultMinLookupMs);
  const std::chrono::milliseconds maxLookup(config_.maxLookupTimeMs != 0 ? config_.maxLookupTimeMs : kDefaultMaxLookupMs);
  // The lambda holds a plain this pointer, which is why deleteOnSuccess was cleared: the success
  // returned below means only that the lookup was started, and OnError must not free the handler
  // then.
  commissioner.network().lookupNode(config_.compressedFabricId, config_.nodeId, minLookup, maxLookup,
                                    [this](matter::Error error, matter::network::NodeLookupResult result) {
    if (error.ok()) {
      onNodeAddressResolved(result);
    } else {
      onNodeAddressResolutionFailed(error);
    }
  });
  return matter::Error();
}

void ResolveNodeAddressHandler::onNodeAddressResolved(const matter::network::NodeLookupResult& lookup) {
  MATTER_LOG_PROGRESS(kModule, "ResolveNodeAddress(nodeId: 0x%lx, fabricId: 0x%lx) -> [",
                      static_cast<unsigned long>(config_.nodeId), static_cast<unsigned long>(config_.compressedFabricId));
  ResolveNodeAddressResult result;
  result.nodeId = config_.nodeId;
  for (const auto& address : lookup.addresses) {
    result.addresses.push_back(matter::network::peerAddressText(address));
    MATTER_LOG_PROGRESS(kModule, "  %s,", result.addresses.back().c_str());
  }
  MATTER_LOG_PROGRESS(kModule, "]");
  result.idleRetransmissionIntervalMs = lookup.mrpIdleRetransmitMs;
  result.activeRetransmissionIntervalMs = lookup.mrpActiveRetransmitMs;
  result.activeThresholdMs = lookup.mrpActiveThresholdMs;
  result.supportsTcpServer = lookup.supportsTcpServer ? 1 : 0;
  resultSlot_->function()(this, resultSlot_->context(), config_.compressedFabricId, config_.nodeId, result);
  // Comes after the slot call because the slot is given this handler as its first argument.
  delete this;
}

void ResolveNodeAddressHandler::onNodeAddressResolutionFailed(matter::Error error) {
  MATTER_LOG_ERROR(kModule, "ResolveNodeAddress(nodeId: 0x%lx, fabricId: 0x%lx) -> %s",
                   static_cast<unsigned long>(config_.nodeId), static_cast<unsigned long>(config_.compressedFabricId),
                   error.text().c_str());
  // Execute has already returned success for this lookup, so the failure is reported directly,
  // without consulting callOnError.
  reportToBaseSlot(error);
  delete this;
}

GetNodeConnectedAddressHandler::GetNodeConnectedAddressHandler(VantraUnifiedMatterDelegate* context,
                                                               MethodHandlerResponseSlot* baseSlot,
                                                               ConnectedNodeInformationSlot* resultSlot,
                                                               const NodeAddressConfig& config)
    : ConnectedDeviceHandler(context, baseSlot), resultSlot_(resultSlot), connectFirst_(config.connectFirst) {
  // The base class connects to this node id, so it has to be set before Execute.
  nodeId = config.nodeId;
  finished = true;  // the whole work happens once connected
}

matter::Error GetNodeConnectedAddressHandler::Execute() {
  if (connectFirst_) return ConnectedDeviceHandler::Execute();
  // No connection callback will follow on this path, so the flag cleared by the base constructor
  // is set again; otherwise a successful answer would leave the handler allocated.
  deleteOnSuccess = true;
  return answerAddress();
}

matter::Error GetNodeConnectedAddressHandler::OnDeviceConnected(matter::controller::OperationalDeviceProxy&) {
  return answerAddress();
}

// Errors are returned, not reported, because the caller does that: OnError on the direct path,
// handleDeviceConnected after a connection. Reporting here too would tell the host twice.
matter::Error GetNodeConnectedAddressHandler::answerAddress() {
  matter::network::PeerAddress address;
  if (matter::Error e = context()->impl().commissioner().getPeerAddress(nodeId, address); !e.ok()) {
    MATTER_LOG_ERROR(kModule, "GetNodeConnectedAddress(nodeId: 0x%lx) failed: %s", static_cast<unsigned long>(nodeId),
                     e.text().c_str());
    return e;
  }
  resultSlot_->function()(this, resultSlot_->context(), nodeId, matter::network::peerAddressText(address));
  return matter::Error();
}

}  // namespace unified

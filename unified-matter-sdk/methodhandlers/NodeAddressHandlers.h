#pragma once
// Where a commissioned node can be reached: ResolveNodeAddressHandler looks the node up from its
// operational advertisements (slot 6), GetNodeConnectedAddressHandler reports the address of the
// controller's session with it (slot 7). Only on the Matter thread after posting.

#include "platform/matter/network/DeviceNetwork.h"
#include "unified-matter-sdk/ResponseSlots.h"
#include "unified-matter-sdk/methodhandlers/ConnectedDeviceHandler.h"

namespace unified {

class ResolveNodeAddressHandler final : public MethodHandler {
 public:
  // The lookup bounds when the record gives none.
  static constexpr uint32_t kDefaultMinLookupMs = 200;
  static constexpr uint32_t kDefaultMaxLookupMs = 45000;

  ResolveNodeAddressHandler(VantraUnifiedMatterDelegate* context, MethodHandlerResponseSlot* baseSlot,
                            DiscoverNodeSlot* resultSlot, const ResolveNodeAddressConfig& config);
  uint8_t GetType() const override { return kResolveNodeAddressHandlerType; }
  // Starts the lookup (fabric 0: the controller's compressed fabric id); the answer and the
  // handler's deletion follow its outcome.
  matter::Error Execute() override;

 private:
  void onNodeAddressResolved(const matter::network::NodeLookupResult& result);
  void onNodeAddressResolutionFailed(matter::Error error);

  DiscoverNodeSlot* resultSlot_;
  ResolveNodeAddressConfig config_;
};

class GetNodeConnectedAddressHandler final : public ConnectedDeviceHandler {
 public:
  GetNodeConnectedAddressHandler(VantraUnifiedMatterDelegate* context, MethodHandlerResponseSlot* baseSlot,
                                 ConnectedNodeInformationSlot* resultSlot, const NodeAddressConfig& config);
  uint8_t GetType() const override { return kGetNodeConnectedAddressHandlerType; }
  // With connect-first, connects and answers once connected; without, answers at once.
  matter::Error Execute() override;
  matter::Error OnDeviceConnected(matter::controller::OperationalDeviceProxy& device) override;

 private:
  // Asks the controller for the session's address and answers it as text.
  matter::Error answerAddress();

  ConnectedNodeInformationSlot* resultSlot_;
  bool connectFirst_;
};

}  // namespace unified

#pragma once

// Commissions one device, or a chain of devices given as several setup payloads, onto the
// controller's fabric, turning every commissioner callback into a pairing report.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/matter/controller/Commissioning.h"
#include "platform/matter/network/IPAddress.h"
#include "platform/matter/system/Callback.h"
#include "unified-matter-sdk/AdapterRecords.h"
#include "unified-matter-sdk/PairingStatusData.h"
#include "unified-matter-sdk/methodhandlers/MethodHandler.h"

namespace unified {

class VantraExternalDelegateAdapter;

// Pairing-report slot: (handler, slot context, kind, pairing id, status, report data).
using PairResponse = void(MethodHandler* handler, void* slotContext, uint8_t kind, uint64_t nodeId, uint32_t status,
                          std::span<const uint8_t> reportData);
using PairResponseSlot = matter::Callback<PairResponse>;

// One pairing session. While it lasts it is the commissioner's pairing delegate, its
// device-attestation delegate and, during on-network discovery, its discovery delegate; it ends
// with exactly one final report (kind 4 or 5) and then deletes itself. Only one session runs in
// the process at a time. Only on the Matter thread after posting.
class PairHandler final : public MethodHandler,
                          public matter::controller::DevicePairingDelegate,
                          public matter::controller::DeviceAttestationDelegate,
                          public matter::controller::DeviceDiscoveryDelegate {
 public:
  PairHandler(VantraUnifiedMatterDelegate* context, MethodHandlerResponseSlot* baseSlot, PairResponseSlot* pairSlot,
              PairConfig config);
  // Wipes the copies of the network credentials.
  ~PairHandler() override;

  // Starts the session. kRequestNotProcessable while another one runs (nothing changes); any
  // other error means nothing was started and the session was wound back.
  matter::Error Execute() override;
  uint8_t GetType() const override { return kPairHandlerType; }

  // DevicePairingDelegate
  void OnStatusUpdate(matter::controller::PairingStatus status) override;
  void OnPairingComplete(matter::Error error, const std::optional<matter::controller::RendezvousParameters>& rendezvous,
                         const std::optional<matter::setup::SetupPayload>& payload) override;
  void OnPairingDeleted(matter::Error error) override;
  void OnCommissioningComplete(uint64_t nodeId, matter::Error error) override;
  void OnCommissioningSuccess(const matter::network::ScopedNodeId& peer) override;
  void OnCommissioningFailure(const matter::network::ScopedNodeId& peer, matter::Error error,
                              matter::controller::CommissioningStage stage,
                              std::optional<matter::credentials::AttestationVerificationResult> result) override;
  void OnCommissioningStatusUpdate(const matter::network::ScopedNodeId& peer,
                                   matter::controller::CommissioningStage completed, matter::Error error) override;
  void OnReadCommissioningInfo(const matter::network::CommissioningInfo& info) override;
  void OnFabricCheck(uint64_t matchingNodeId) override;
  void OnScanNetworksSuccess(const matter::network::ScanResponse& response) override;
  void OnScanNetworksFailure(matter::Error error) override;
  void OnICDRegistrationInfoRequired() override;
  void OnICDRegistrationComplete(const matter::network::ScopedNodeId& icdNode, uint32_t icdCounter) override;
  void OnICDStayActiveComplete(const matter::network::ScopedNodeId& icdNode, uint32_t promisedActiveDurationMs) override;
  void WiFiCredentialsNeeded(uint16_t endpoint) override;
  void ThreadCredentialsNeeded(uint16_t endpoint) override;

  // DeviceAttestationDelegate
  void OnDeviceAttestationCompleted(matter::controller::DeviceCommissioner* commissioner,
                                    matter::controller::CommissioneeDeviceProxy* device,
                                    const matter::credentials::AttestationInfo& info,
                                    matter::credentials::AttestationVerificationResult result) override;

  // DeviceDiscoveryDelegate
  void OnDiscoveredDevice(const matter::network::CommissionableNode& node) override;

 private:
  matter::controller::DeviceCommissioner& commissioner() const;
  matter::Error startPinWithDiscriminator();
  matter::Error startByAddress();
  // Starts the next payload of the queue (ends the session with success when it is empty).
  matter::Error PairNextDevice();
  // Starts the next payload from a posted task, so the commissioner has finished with the previous
  // device first; reports kind 3 when it started and `reportStarted` is set.
  void pairNextFromTask(bool reportStarted);
  // Ends the session with its one final report and deletes the handler.
  void SendResponse(matter::Error error);
  // Undoes a failed start: no report, the handler is left for the base to answer and delete.
  void windBack();
  // Copies `dataset` into the handler's buffer (the old copy wiped first); false without memory.
  bool keepThreadDataset();
  // This handler as attestation delegate, the matching-fabric check, the terms-and-conditions
  // acknowledgement and, when asked, the ICD registration strategy.
  matter::controller::CommissioningParameters commonParameters(bool withIcdStrategy);
  matter::controller::RendezvousParameters rendezvousAt(matter::network::PeerAddress peer) const;
  // Adds the configuration's Thread dataset (kept in the handler's buffer) and Wi-Fi credentials;
  // kNoMemory when the dataset cannot be kept.
  matter::Error addNetworkCredentials(matter::controller::CommissioningParameters& params);
  void report(PairingStatusKind kind, uint32_t status, std::span<const uint8_t> data = {});
  uint8_t stage() const;
  static void onDiscoveryTimeout(void* context);

  PairResponseSlot* pairSlot_;
  PairConfig config_;
  uint64_t nodeId_;
  std::deque<std::string> payloads_;
  std::unique_ptr<uint8_t[]> threadDataset_;
  size_t threadDatasetLength_ = 0;
  // Discovery for an address literal: the address a node must list and the interface it must be
  // on. A text that is not a literal leaves both empty, and the first node found is paired.
  std::optional<matter::network::IPAddress> requestedAddress_;
  std::string requestedAddressText_;
  std::string requestedInterface_;
  bool attestationFailed_ = false;
  bool icdRegistered_ = false;  // a registration was stored for the device being commissioned
  bool discovering_ = false;
  // Set between deciding to move to the next payload and starting it: callbacks still arriving
  // for the previous device are stale and ignored.
  bool advancing_ = false;
};

}  // namespace unified

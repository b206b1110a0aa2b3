#pragma once

// What a commissioning needs and reports: its parameters, the rendezvous target, the stages in
// the order the commissioner runs them, the device being commissioned, and the delegates the
// commissioner calls. Plain types; the delegates are called only on the Matter thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/matter/core/Error.h"
#include "platform/matter/credentials/DeviceAttestation.h"
#include "platform/matter/network/DeviceNetwork.h"
#include "platform/matter/setup/SetupPayload.h"

namespace matter::controller {

class DeviceCommissioner;
using network::NodeId;

// The stages in the order they run. A stage that does not apply to a device is skipped.
enum class CommissioningStage : uint8_t {
  kError = 0,
  kSecurePairing = 1,
  kReadCommissioningInfo = 2,
  kArmFailSafe = 3,
  kScanNetworks = 4,
  kNeedsNetworkCredentials = 5,
  kAttestationVerification = 6,
  kSendOpCertSigningRequest = 7,
  kGenerateNOCChain = 8,
  kSendNOC = 9,
  kICDGetRegistrationInfo = 10,
  kICDRegistration = 11,
  kWiFiNetworkSetup = 12,
  kThreadNetworkSetup = 13,
  kNetworkEnable = 14,
  kFindOperational = 15,
  kSendComplete = 16,
  kCleanup = 17,
};

enum class ICDRegistrationStrategy : uint8_t { kIgnore = 0, kBeforeComplete = 1 };

// Secure pairing progress (OnStatusUpdate).
enum class PairingStatus : uint8_t { kSecurePairingSuccess = 0, kSecurePairingFailed = 1 };

class DeviceAttestationDelegate;

struct WiFiCredentials {
  std::vector<uint8_t> ssid;
  std::vector<uint8_t> credentials;
};

struct TermsAndConditionsAcknowledgement {
  uint16_t acceptedTermsAndConditions = 0;
  uint16_t termsAndConditionsVersion = 0;
};

// The parameters of one commissioning. Spans are not owned: what they refer to must outlive the
// commissioning (the commissioner copies them when it starts and wipes its copies at the end).
struct CommissioningParameters {
  DeviceAttestationDelegate* deviceAttestationDelegate = nullptr;
  bool checkForMatchingFabric = false;
  ICDRegistrationStrategy icdRegistrationStrategy = ICDRegistrationStrategy::kIgnore;
  std::optional<std::span<const uint8_t>> threadOperationalDataset;
  std::optional<WiFiCredentials> wifiCredentials;
  bool attemptWiFiNetworkScan = false;
  bool attemptThreadNetworkScan = false;
  std::optional<TermsAndConditionsAcknowledgement> termsAndConditionsAcknowledgement;
  std::optional<uint16_t> failSafeExpiryTimeoutSecs;
  // ICD registration details, filled by the host before registration.
  std::optional<NodeId> icdCheckInNodeId;
  std::optional<uint64_t> icdMonitoredSubject;
  std::optional<std::vector<uint8_t>> icdSymmetricKey;  // 16 bytes
  uint8_t icdClientType = 0;
  std::optional<uint32_t> icdStayActiveDurationMsec;

  // Sets the dataset and stops a Thread network scan (a dataset needs none).
  CommissioningParameters& setThreadOperationalDataset(std::span<const uint8_t> dataset) {
    threadOperationalDataset = dataset;
    attemptThreadNetworkScan = false;
    return *this;
  }
  // Sets the credentials and stops a Wi-Fi network scan.
  CommissioningParameters& setWiFiCredentials(WiFiCredentials credentials) {
    wifiCredentials = std::move(credentials);
    attemptWiFiNetworkScan = false;
    return *this;
  }
};

// Where to find a commissionee and its PIN.
struct RendezvousParameters {
  network::PeerAddress peerAddress;
  uint32_t setupPINCode = 0;
};

// The device a commissioning works on, as the delegates see it. Owned by the commissioner;
// valid until the commissioning ends.
class CommissioneeDeviceProxy {
 public:
  NodeId deviceId() const { return nodeId_; }
  const network::PeerAddress& peerAddress() const { return peer_; }

 private:
  friend class DeviceCommissioner;
  NodeId nodeId_ = 0;
  network::PeerAddress peer_;
};

// What the commissioner tells its host about a pairing. Defaults do nothing.
class DevicePairingDelegate {
 public:
  virtual ~DevicePairingDelegate() = default;
  virtual void OnStatusUpdate(PairingStatus) {}
  // Secure pairing ended; with success, commissioning continues.
  virtual void OnPairingComplete(Error, const std::optional<RendezvousParameters>&,
                                 const std::optional<setup::SetupPayload>&) {}
  virtual void OnPairingDeleted(Error) {}
  virtual void OnCommissioningComplete(NodeId, Error) {}
  virtual void OnCommissioningSuccess(const network::ScopedNodeId&) {}
  virtual void OnCommissioningFailure(const network::ScopedNodeId&, Error, CommissioningStage,
                                      std::optional<credentials::AttestationVerificationResult>) {}
  virtual void OnCommissioningStatusUpdate(const network::ScopedNodeId&, CommissioningStage, Error) {}
  virtual void OnCommissioningStageStart(const network::ScopedNodeId&, CommissioningStage) {}
  virtual void OnReadCommissioningInfo(const network::CommissioningInfo&) {}
  virtual void OnFabricCheck(NodeId) {}
  virtual void OnScanNetworksSuccess(const network::ScanResponse&) {}
  virtual void OnScanNetworksFailure(Error) {}
  virtual void OnICDRegistrationInfoRequired() {}
  virtual void OnICDRegistrationComplete(const network::ScopedNodeId&, uint32_t) {}
  virtual void OnICDStayActiveComplete(const network::ScopedNodeId&, uint32_t) {}
  virtual void WiFiCredentialsNeeded(uint16_t) {}
  virtual void ThreadCredentialsNeeded(uint16_t) {}
};

// Told when device attestation failed (it is not asked to wait after a successful one).
class DeviceAttestationDelegate {
 public:
  virtual ~DeviceAttestationDelegate() = default;
  virtual std::optional<uint16_t> FailSafeExpiryTimeoutSecs() const { return std::nullopt; }
  // Commissioning waits until ContinueCommissioningAfterDeviceAttestation is called on
  // `commissioner` with `device`.
  virtual void OnDeviceAttestationCompleted(DeviceCommissioner* commissioner, CommissioneeDeviceProxy* device,
                                            const credentials::AttestationInfo& info,
                                            credentials::AttestationVerificationResult result) = 0;
  virtual bool ShouldWaitAfterDeviceAttestation() { return false; }
};

// Told about each commissionable node the commissioner's discovery finds.
class DeviceDiscoveryDelegate {
 public:
  virtual ~DeviceDiscoveryDelegate() = default;
  virtual void OnDiscoveredDevice(const network::CommissionableNode& node) = 0;
};

}  // namespace matter::controller

/*
 * Carries the host's input for a running commissioning to the commissioner. The constructor copies
 * the fields that the record's type uses, so Execute can run later on the Matter thread without
 * the caller's record. Execute picks one commissioner call by that type and returns its status,
 * which the base handler then reports as its flags say. Network credentials have two routes,
 * chosen by the stage the commissioning has reached, while ICD details are first completed with
 * defaults.
 */
#include "unified-matter-sdk/methodhandlers/CommissioningConfigHandler.h"

#include "platform/matter/core/Logging.h"
#include "platform/matter/core/Wipe.h"
#include "platform/matter/crypto/P256Keypair.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegate.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegateImpl.h"

namespace unified {
namespace {

constexpr const char* kModule = "Controller";
constexpr uint8_t kNoType = 5;
constexpr uint8_t kDefaultClientType = 2;

using matter::controller::CommissioningStage;

}  // namespace

CommissioningConfigHandler::CommissioningConfigHandler(VantraUnifiedMatterDelegate* context,
                                                       MethodHandlerResponseSlot* baseSlot,
                                                       const CommissioningConfig& config)
    : MethodHandler(context, baseSlot) {
  config_.type = kNoType;
  config_.clientType = kDefaultClientType;
  config_.id = config.id;
  switch (config.type) {
    case CommissioningConfig::kWifiCredentials:
      config_.wifiSsid = config.wifiSsid;
      config_.wifiCredentials = config.wifiCredentials;
      break;
    case CommissioningConfig::kThreadDataset:
      config_.threadDataset = config.threadDataset;
      break;
    case CommissioningConfig::kIcdRegistration:
      config_.stayActiveDurationMs = config.stayActiveDurationMs;
      config_.checkInNodeId = config.checkInNodeId;
      config_.monitoredSubject = config.monitoredSubject;
      config_.symmetricKey = config.symmetricKey;
      config_.clientType = config.clientType;
      break;
    case CommissioningConfig::kAttestationVerdict:
      config_.attestationDevice = config.attestationDevice;
      config_.attestationResult = config.attestationResult;
      break;
    default:
      break;
  }
  // Stored even when the switch matched no case, so that Execute can log the value received and
  // take its default branch.
  config_.type = config.type;
}

CommissioningConfigHandler::~CommissioningConfigHandler() {
  // The destructor body runs before the members' own destructors, so the secrets are wiped while
  // their buffers still belong to this handler.
  matter::wipe(config_.wifiCredentials);
  matter::wipe(config_.threadDataset);
  matter::wipe(config_.symmetricKey);
  key_.fill(0);
}

matter::Error CommissioningConfigHandler::Execute() {
  switch (config_.type) {
    case CommissioningConfig::kWifiCredentials:
    case CommissioningConfig::kThreadDataset:
      return setNetworkCredentials();
    case CommissioningConfig::kIcdRegistration:
      return setIcdRegistration();
    case CommissioningConfig::kAttestationVerdict:
      return context()->impl().commissioner().continueCommissioningAfterDeviceAttestation(
          static_cast<matter::controller::CommissioneeDeviceProxy*>(config_.attestationDevice),
          static_cast<matter::credentials::AttestationVerificationResult>(config_.attestationResult));
    default:
      MATTER_LOG_ERROR(kModule, "Invalid Type : %u", config_.type);
      return matter::Error();
  }
}

matter::Error CommissioningConfigHandler::setNetworkCredentials() {
  auto& commissioner = context()->impl().commissioner();
  std::optional<matter::controller::WiFiCredentials> wifi;
  std::optional<std::vector<uint8_t>> dataset;
  // One optional is filled and the other stays empty, so each call carries a single kind of
  // network. Execute calls this for the two network types alone, so the else branch means a Thread
  // dataset.
  if (config_.type == CommissioningConfig::kWifiCredentials) {
    wifi = matter::controller::WiFiCredentials{Bytes(config_.wifiSsid.begin(), config_.wifiSsid.end()),
                                               Bytes(config_.wifiCredentials.begin(), config_.wifiCredentials.end())};
  } else {
    dataset = config_.threadDataset;
  }
  // A commissioning stopped at this stage must be told to go on, which is what
  // networkCredentialsReady is for. At other stages the credentials are handed over without
  // resuming anything.
  if (commissioner.currentStage() != CommissioningStage::kNeedsNetworkCredentials) {
    return commissioner.setNetworkCredentials(std::move(wifi), std::move(dataset));
  }
  matter::Error e = commissioner.networkCredentialsReady(std::move(wifi), std::move(dataset));
  if (!e.ok()) MATTER_LOG_ERROR(kModule, "NetworkCredentialsReady failed. Err = %s", e.text().c_str());
  return e;
}

matter::Error CommissioningConfigHandler::setIcdRegistration() {
  auto& commissioner = context()->impl().commissioner();
  // Only the registration details reach the commissioner; nothing else of its parameters changes.
  matter::controller::CommissioningParameters details;
  // Zero means the host gave no duration, and the field then keeps its default instead of carrying
  // an explicit 0.
  if (config_.stayActiveDurationMs != 0) details.icdStayActiveDurationMsec = config_.stayActiveDurationMs;
  // A zero id falls back to the controller's own node id, here and for the monitored subject. The
  // two are decided separately: check-in id 0 with subject 7 gives the controller's id and 7.
  details.icdCheckInNodeId = config_.checkInNodeId != 0 ? config_.checkInNodeId : commissioner.getNodeId();
  details.icdMonitoredSubject = config_.monitoredSubject != 0 ? config_.monitoredSubject : commissioner.getNodeId();
  // The host's key is used only at exactly 16 bytes. One of 0, 15 or 32 bytes is neither padded
  // nor cut; a random key is drawn instead. If the draw fails, the method returns before the
  // commissioner is called.
  if (config_.symmetricKey.size() == key_.size()) {
    std::copy(config_.symmetricKey.begin(), config_.symmetricKey.end(), key_.begin());
  } else if (matter::Error e = matter::crypto::drbgGetBytes(key_); !e.ok()) {
    return e;
  }
  details.icdSymmetricKey = Bytes(key_.begin(), key_.end());
  details.icdClientType = config_.clientType;
  // The status is kept rather than returned directly, so the key copy in details is wiped on
  // failure as well as on success.
  matter::Error e = commissioner.icdRegistrationInfoReady(details);
  matter::wipe(*details.icdSymmetricKey);
  return e;
}

}  // namespace unified

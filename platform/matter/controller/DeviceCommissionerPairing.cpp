// The commissioner's pairing and commissioning: secure pairing, then the stages in order, each a
// request over the device network whose completion starts the next.

#include <algorithm>

#include "platform/matter/controller/CommissioneeState.h"
#include "platform/matter/controller/DeviceCommissioner.h"
#include "platform/matter/crypto/MatterCertificates.h"
#include "platform/matter/crypto/P256Keypair.h"
#include "platform/matter/system/ScheduleLambda.h"

namespace matter::controller {
namespace {

using Stage = CommissioningStage;
using credentials::AttestationVerificationResult;
constexpr size_t kNonceLength = 32;
// Endpoint value that marks a network type the device does not have; stageApplies and runStage
// compare against it.
constexpr uint16_t kAbsentEndpoint = 0xFFFF;

const CommissioningParameters kNoParameters{};

// Returns kNonceLength random bytes, or an empty vector when the generator fails, so a partly
// filled nonce is not passed on.
network::Bytes randomNonce() {
  network::Bytes nonce(kNonceLength);
  if (!crypto::drbgGetBytes(nonce).ok()) nonce.clear();
  return nonce;
}

}  // namespace

network::DeviceNetwork& DeviceCommissioner::network() const {
  return network_ != nullptr ? *network_ : network::deviceNetwork();
}

// Captures the generation of the current commissionee and compares it when the answer arrives. If
// device 1 ends and device 2 starts, a late answer for generation 1 finds generation 2 and is
// dropped, so it cannot advance the wrong device. Without a commissionee 0 is captured, which
// matches none because startCommissionee increments before assigning. The type_identity keeps the
// result types out of deduction, so callers name them and can pass a plain lambda. A step may
// therefore use commissionee_ unchecked until it calls a delegate.
template <typename... Results>
network::Completion<Results...> DeviceCommissioner::forCurrent(
    std::type_identity_t<std::function<void(Error, Results...)>> step) {
  const uint64_t generation = commissionee_ ? commissionee_->generation : 0;
  return [this, generation, step = std::move(step)](Error error, Results... results) {
    if (!commissionee_ || commissionee_->generation != generation) return;  // that device has gone
    step(error, std::move(results)...);
  };
}

// The reference points into the commissionee while one runs, so it must not be kept past the end
// of the commissioning.
const CommissioningParameters& DeviceCommissioner::commissioningParameters() const {
  return commissionee_ ? commissionee_->params : kNoParameters;
}

// Reports kError when nothing is being commissioned, so that value alone does not mean a stage
// failed.
CommissioningStage DeviceCommissioner::currentStage() const {
  return commissionee_ ? commissionee_->stage : Stage::kError;
}

// Builds the complete state before publishing it in commissionee_, whose presence is what blocks a
// second commissioning. It sends nothing to the device; the pairDevice overloads do that
// afterwards.
Error DeviceCommissioner::startCommissionee(NodeId nodeId, const CommissioningParameters& params,
                                            std::optional<setup::SetupPayload> payload) {
  if (!initialized_ || commissionee_) return Error(errors::kIncorrectState);
  auto c = std::make_unique<Commissionee>();
  c->generation = ++generation_;
  c->proxy.nodeId_ = nodeId;
  c->params = params;
  // The parameters hold only a span over the dataset, which may belong to the caller. The bytes
  // are copied into the commissionee and the span is pointed at that copy, because the Thread
  // stage runs long after pairDevice has returned. Moving the unique_ptr below does not move the
  // vector, so the span stays valid.
  if (params.threadOperationalDataset) {
    c->threadDataset.assign(params.threadOperationalDataset->begin(), params.threadOperationalDataset->end());
    c->params.threadOperationalDataset = std::span<const uint8_t>(c->threadDataset);
  }
  c->payload = std::move(payload);
  commissionee_ = std::move(c);
  return Error();
}

Error DeviceCommissioner::pairDevice(NodeId nodeId, std::string_view setupCode, const CommissioningParameters& params,
                                     network::DiscoveryType discoveryType) {
  // Checked before parsing, although startCommissionee checks again, so a busy commissioner
  // answers kIncorrectState even for a malformed code.
  if (!initialized_ || commissionee_) return Error(errors::kIncorrectState);
  setup::SetupPayload payload;
  Error parsed = setupCode.starts_with(setup::kQRCodePrefix) ? setup::parseQRCode(setupCode, payload)
                                                              : setup::parseManualCode(setupCode, payload);
  if (!parsed.ok()) return parsed;
  if (Error e = startCommissionee(nodeId, params, payload); !e.ok()) return e;
  network().findCommissionee(payload, discoveryType, forCurrent<network::PeerAddress>([this](Error error,
                                                                                             network::PeerAddress peer) {
    RendezvousParameters rendezvous{std::move(peer), commissionee_->payload->setUpPINCode};
    // The device was not found, but the rendezvous is stored anyway so that securePairingDone can
    // hand it to the delegate. Session 0 stands for no session.
    if (!error.ok()) {
      commissionee_->rendezvous = rendezvous;
      return securePairingDone(error, 0, {});
    }
    establishPase(std::move(rendezvous));
  }));
  return Error();
}

Error DeviceCommissioner::pairDevice(NodeId nodeId, const RendezvousParameters& rendezvous,
                                     const CommissioningParameters& params) {
  if (Error e = startCommissionee(nodeId, params, std::nullopt); !e.ok()) return e;
  establishPase(rendezvous);
  return Error();
}

// Both pairDevice paths meet here. The place and PIN are stored first, because securePairingDone
// reads them back for the delegate's report.
void DeviceCommissioner::establishPase(RendezvousParameters rendezvous) {
  commissionee_->proxy.peer_ = rendezvous.peerAddress;
  commissionee_->rendezvous = rendezvous;
  network().establishPase(rendezvous.peerAddress, rendezvous.setupPINCode,
                          forCurrent<network::CommissioneeHandle, network::Bytes>(
                              [this](Error error, network::CommissioneeHandle session, network::Bytes challenge) {
                                securePairingDone(error, session, std::move(challenge));
                              }));
}

void DeviceCommissioner::securePairingDone(Error error, network::CommissioneeHandle session, network::Bytes challenge) {
  // Copied out because endCommissionee destroys the originals, and a delegate call may end the
  // commissioning too. The copies are still needed for the reports that follow.
  const uint64_t generation = commissionee_->generation;
  const std::optional<RendezvousParameters> rendezvous = commissionee_->rendezvous;
  const std::optional<setup::SetupPayload> payload = commissionee_->payload;
  if (!error.ok()) {
    // Nothing was set up on the device: forget it before the delegate may start the next one.
    endCommissionee();
    if (pairingDelegate_ != nullptr) pairingDelegate_->OnStatusUpdate(PairingStatus::kSecurePairingFailed);
    if (pairingDelegate_ != nullptr) pairingDelegate_->OnPairingComplete(error, rendezvous, payload);
    return;
  }
  commissionee_->session = session;
  commissionee_->challenge = std::move(challenge);
  // Each delegate call may stop this commissioning, start another or clear the delegate. That is
  // why the pointer is read again before each call and the generation is checked after it; going
  // on without the check could run stages on a different device.
  if (pairingDelegate_ != nullptr) pairingDelegate_->OnStatusUpdate(PairingStatus::kSecurePairingSuccess);
  if (!isCurrent(generation)) return;
  if (pairingDelegate_ != nullptr) pairingDelegate_->OnPairingComplete(Error(), rendezvous, payload);
  if (!isCurrent(generation)) return;
  runStage(Stage::kReadCommissioningInfo);
}

bool DeviceCommissioner::isCurrent(uint64_t generation) const {
  return commissionee_ && commissionee_->generation == generation;
}

// Decides from what the device reported and from the parameters as they are now. Credentials
// supplied during a pause therefore change which later stages run. Needs a live commissionee.
bool DeviceCommissioner::stageApplies(Stage stage) const {
  const Commissionee& c = *commissionee_;
  const network::CommissioningInfo& info = c.info;
  const bool hasWiFi = info.wifi.endpoint != kAbsentEndpoint;
  const bool hasThread = info.thread.endpoint != kAbsentEndpoint;
  const bool onEthernet = info.ethernet.endpoint != kAbsentEndpoint;
  // All three must hold: the caller asked for registration, the device is long idle time, and it
  // supports the check-in protocol. Both ICD stages share this answer, so registration does not
  // run without the stage that secures the key.
  const bool icd = c.params.icdRegistrationStrategy == ICDRegistrationStrategy::kBeforeComplete && info.icd.isLit &&
                   info.icd.checkInProtocolSupport;
  switch (stage) {
    case Stage::kScanNetworks:
      return (c.params.attemptWiFiNetworkScan && hasWiFi) || (c.params.attemptThreadNetworkScan && hasThread);
    // Asks only when the device has Wi-Fi or Thread, is not on Ethernet, and holds no credentials
    // for a network type it supports. A Wi-Fi-only device given just a Thread dataset still needs
    // credentials; a device with both types and that same dataset does not.
    case Stage::kNeedsNetworkCredentials:
      return !onEthernet && !(hasWiFi && c.params.wifiCredentials) && !(hasThread && c.params.threadOperationalDataset) &&
             (hasWiFi || hasThread);
    case Stage::kICDGetRegistrationInfo:
    case Stage::kICDRegistration:
      return icd;
    case Stage::kWiFiNetworkSetup:
      return !onEthernet && hasWiFi && c.params.wifiCredentials.has_value();
    // Wi-Fi wins when the device supports both and both sets of credentials are present, so at
    // most one of the two set-up stages applies.
    case Stage::kThreadNetworkSetup:
      return !onEthernet && hasThread && c.params.threadOperationalDataset.has_value() &&
             !(hasWiFi && c.params.wifiCredentials);
    // Set by the Wi-Fi and Thread set-up stages, so connecting is skipped when no network was
    // added, as on Ethernet.
    case Stage::kNetworkEnable:
      return c.networkGiven;
    default:
      return true;
  }
}

// Walks the numeric values of the stage enumeration, so their order is the order of commissioning,
// and kCleanup has to stay the last one reachable. Stages that do not apply are passed over: with
// no scan requested, kScanNetworks is stepped past and the following value is tested.
CommissioningStage DeviceCommissioner::nextStage(Stage after) const {
  auto stage = static_cast<uint8_t>(after);
  while (++stage <= static_cast<uint8_t>(Stage::kCleanup)) {
    if (stageApplies(static_cast<Stage>(stage))) return static_cast<Stage>(stage);
  }
  return Stage::kCleanup;
}

// Starts one stage and returns; the completion calls stageDone, which picks the next. Some stages
// send nothing and instead set `waiting` until a delegate or the caller answers.
void DeviceCommissioner::runStage(Stage stage) {
  Commissionee& c = *commissionee_;
  c.stage = stage;
  const network::ScopedNodeId peer{c.proxy.nodeId_, fabricIndex_};
  const uint64_t generation = c.generation;
  if (pairingDelegate_ != nullptr) pairingDelegate_->OnCommissioningStageStart(peer, stage);
  // The start notice may have ended this commissioning, which would leave `c` dangling, so nothing
  // may touch it before this check.
  if (!isCurrent(generation)) return;
  auto done = [this, stage](Error error) { stageDone(stage, error); };
  switch (stage) {
    case Stage::kReadCommissioningInfo:
      return network().readCommissioningInfo(c.session, forCurrent<network::CommissioningInfo>(
                                                            [this, done](Error error, network::CommissioningInfo info) {
                                                              if (error.ok()) return commissioningInfoRead(std::move(info));
                                                              done(error);
                                                            }));
    case Stage::kArmFailSafe: {
      // The later assignment wins: explicit parameter, then the attestation delegate's value, then
      // the device's recommendation. With 60 recommended and 300 from the delegate the result is
      // 300; adding a parameter of 120 makes it 120.
      uint16_t seconds = c.info.recommendedFailSafeTime;
      if (c.params.deviceAttestationDelegate != nullptr) {
        seconds = c.params.deviceAttestationDelegate->FailSafeExpiryTimeoutSecs().value_or(seconds);
      }
      seconds = c.params.failSafeExpiryTimeoutSecs.value_or(seconds);
      return network().armFailSafe(c.session, seconds, forCurrent<>(done));
    }
    case Stage::kScanNetworks: {
      // One scan covers one network type. Wi-Fi is chosen when it was requested and the device has
      // it; otherwise the scan is for Thread.
      const bool thread = !(c.params.attemptWiFiNetworkScan && c.info.wifi.endpoint != kAbsentEndpoint);
      return network().scanNetworks(
          c.session, thread, forCurrent<network::ScanResponse>([this, done, generation](Error error, network::ScanResponse response) {
            if (pairingDelegate_ != nullptr) {
              if (error.ok()) pairingDelegate_->OnScanNetworksSuccess(response);
              else pairingDelegate_->OnScanNetworksFailure(error);
            }
            // forCurrent checked the generation on entry, but the delegate has been called since
            // then, so it is checked again.
            if (isCurrent(generation)) done(Error());  // a failed scan does not stop commissioning
          }));
    }
    case Stage::kNeedsNetworkCredentials: {
      // Set before the delegate is called, so it may answer from inside the call;
      // networkCredentialsReady refuses in any other state. With both network types present, Wi-Fi
      // credentials are the ones asked for.
      c.waiting = Commissionee::Waiting::kNetworkCredentials;
      if (pairingDelegate_ == nullptr) return;
      if (c.info.wifi.endpoint != kAbsentEndpoint) return pairingDelegate_->WiFiCredentialsNeeded(c.info.wifi.endpoint);
      return pairingDelegate_->ThreadCredentialsNeeded(c.info.thread.endpoint);
    }
    case Stage::kAttestationVerification:
      // Kept on the commissionee because the nonce also identifies the verdict:
      // onAttestationVerified drops one that carries a different nonce.
      c.attestationNonce = randomNonce();
      return network().requestAttestation(
          c.session, c.attestationNonce,
          forCurrent<network::AttestationResponse>([this, done](Error error, network::AttestationResponse response) {
            if (!error.ok()) return done(error);
            verifyAttestation(std::move(response));
          }));
    case Stage::kSendOpCertSigningRequest:
      // Sized in advance so the credentials delegate has a 32-byte buffer to fill. A missing
      // delegate or a refused nonce fails the stage before anything is sent.
      c.csrNonce.assign(kNonceLength, 0);
      if (credentialsDelegate_ == nullptr || !credentialsDelegate_->obtainCsrNonce(c.csrNonce).ok()) {
        return done(Error(errors::kIncorrectState));
      }
      return network().requestCsr(c.session, c.csrNonce,
                                  forCurrent<network::CsrResponse>([this, done](Error error, network::CsrResponse csr) {
                                    // Stored before the check, since checkCsr reads it from the
                                    // commissionee and kGenerateNOCChain uses it again.
                                    commissionee_->csr = std::move(csr);
                                    done(error.ok() ? checkCsr() : error);
                                  }));
    case Stage::kGenerateNOCChain: {
      // Must precede generateNOCChain: the delegate may answer inside that call, and
      // onNocChainGenerated ignores an answer that arrives in any other state. The node and fabric
      // ids are also set first, as they apply to the next request.
      c.waiting = Commissionee::Waiting::kNocChain;
      credentialsDelegate_->setNodeIdForNextNOCRequest(c.proxy.nodeId_);
      credentialsDelegate_->setFabricIdForNextNOCRequest(fabricId_);
      Error started = credentialsDelegate_->generateNOCChain(c.csr.nocsrElements, c.csrNonce,
                                                             c.csr.attestationSignature, c.challenge,
                                                             c.attestation.dac, c.attestation.pai, &nocCallback_);
      // No answer is expected after a refused start, so the wait is cancelled and a stray callback
      // is ignored.
      if (!started.ok()) {
        c.waiting = Commissionee::Waiting::kNothing;
        done(started);
      }
      return;
    }
    case Stage::kSendNOC:
      return network().addOperationalCredentials(c.session, c.credentials, forCurrent<uint8_t>([done](Error error, uint8_t) {
                                                   done(error);
                                                 }));
    case Stage::kICDGetRegistrationInfo:
      // A 16-byte key supplied up front makes the question unnecessary. A missing key or one of
      // another length pauses the stage until icdRegistrationInfoReady delivers one.
      if (c.params.icdSymmetricKey && c.params.icdSymmetricKey->size() == 16) return done(Error());
      c.waiting = Commissionee::Waiting::kIcdRegistrationInfo;
      if (pairingDelegate_ != nullptr) pairingDelegate_->OnICDRegistrationInfoRequired();
      return;
    case Stage::kICDRegistration: {
      network::IcdRegistration registration;
      // Ids the caller left out default to the controller's own node, so check-ins and the
      // monitored subject refer to this controller.
      registration.checkInNodeId = c.params.icdCheckInNodeId.value_or(nodeId_);
      registration.monitoredSubject = c.params.icdMonitoredSubject.value_or(nodeId_);
      registration.symmetricKey = *c.params.icdSymmetricKey;
      registration.clientType = c.params.icdClientType;
      network().registerIcdClient(c.session, registration,
                                  forCurrent<uint32_t>([this, done, peer, generation](Error error, uint32_t counter) {
                                    if (error.ok() && pairingDelegate_ != nullptr) {
                                      pairingDelegate_->OnICDRegistrationComplete(peer, counter);
                                    }
                                    if (isCurrent(generation)) done(error);
                                  }));
      // The stage does not return the network call directly because this local copy of the key has
      // to be wiped before it goes out of scope.
      wipe(registration.symmetricKey);
      return;
    }
    case Stage::kWiFiNetworkSetup:
      // Makes kNetworkEnable apply later. Setting it before the answer does no harm, since a
      // failed set-up ends the commissioning before that stage.
      c.networkGiven = true;
      return network().addWiFiNetwork(c.session, c.params.wifiCredentials->ssid, c.params.wifiCredentials->credentials,
                                      forCurrent<>(done));
    case Stage::kThreadNetworkSetup:
      c.networkGiven = true;
      return network().addThreadNetwork(c.session, c.threadDataset, forCurrent<>(done));
    case Stage::kNetworkEnable:
      return network().connectNetwork(c.session, forCurrent<>(done));
    case Stage::kFindOperational:
      // From here on the device is addressed by its node id on the fabric, not by the PASE
      // session.
      return network().establishCase(peer, rootPublicKey_, forCurrent<>(done));
    case Stage::kSendComplete:
      return network().commissioningComplete(peer, forCurrent<>([this, done, peer](Error error) {
        // Recorded before the stage is reported, so a getConnectedDevice call from the delegate
        // already finds the session.
        if (error.ok()) sessions_.insert(peer.nodeId);
        done(error);
      }));
    case Stage::kCleanup:
      return finishCommissioning(Error(), Stage::kCleanup);
    // Neither value is a step that can be started; asking for one fails the commissioning.
    case Stage::kError:
    case Stage::kSecurePairing:
      return done(Error(errors::kIncorrectState));
  }
}

// Stores the answer first, since later stages and stageApplies choose by it, then lets the
// delegate see it before moving on.
void DeviceCommissioner::commissioningInfoRead(network::CommissioningInfo info) {
  Commissionee& c = *commissionee_;
  const uint64_t generation = c.generation;
  c.info = std::move(info);
  if (pairingDelegate_ != nullptr) pairingDelegate_->OnReadCommissioningInfo(c.info);
  if (!isCurrent(generation)) return;
  if (c.params.checkForMatchingFabric) {
    // 0 tells the delegate that no fabric matched. The root key is compared as well as the fabric
    // id, because fabric ids are only unique under one root.
    NodeId matching = 0;
    for (const auto& fabric : c.info.fabrics) {
      if (fabric.rootPublicKey == rootPublicKey_ && fabric.fabricId == fabricId_) matching = fabric.nodeId;
    }
    if (pairingDelegate_ != nullptr) pairingDelegate_->OnFabricCheck(matching);
    if (!isCurrent(generation)) return;
  }
  stageDone(Stage::kReadCommissioningInfo, Error());
}

credentials::AttestationInfo DeviceCommissioner::attestationInfo() const {
  const Commissionee& c = *commissionee_;
  credentials::AttestationInfo info;
  info.attestationElements = c.attestation.attestationElements;
  info.attestationChallenge = c.challenge;
  info.attestationSignature = c.attestation.attestationSignature;
  info.paiDer = c.attestation.pai;
  info.dacDer = c.attestation.dac;
  info.attestationNonce = c.attestationNonce;
  info.vendorId = c.info.vendorId;
  info.productId = c.info.productId;
  return info;
}

void DeviceCommissioner::verifyAttestation(network::AttestationResponse response) {
  commissionee_->attestation = std::move(response);
  // Without a verifier the commissioner was set up not to attest devices.
  if (attestationVerifier_ == nullptr) return stageDone(Stage::kAttestationVerification, Error());
  // Set before the call so that a verifier answering immediately is not mistaken for a stale one.
  commissionee_->waiting = Commissionee::Waiting::kAttestationResult;
  attestationVerifier_->verifyAttestationInformation(attestationInfo(), &attestationCallback_);
}

// Reads the public key from the DAC received during attestation and has the verifier check the CSR
// against it. A certificate whose key cannot be extracted fails the stage with that error. Without
// a verifier the check is skipped, just as attestation is.
Error DeviceCommissioner::checkCsr() const {
  if (attestationVerifier_ == nullptr) return Error();
  const Commissionee& c = *commissionee_;
  crypto::P256PublicKey dacKey{};
  if (Error e = crypto::extractPublicKey(c.attestation.dac, dacKey); !e.ok()) return e;
  return attestationVerifier_->verifyNodeOperationalCSRInformation(c.csr.nocsrElements, c.challenge,
                                                                   c.csr.attestationSignature, dacKey, c.csrNonce);
}

void DeviceCommissioner::onAttestationVerified(void* context, const credentials::AttestationInfo& info,
                                               AttestationVerificationResult result) {
  auto* self = static_cast<DeviceCommissioner*>(context);
  // A verdict for another device (its nonce is not this one's) is stale.
  if (!self->commissionee_ || self->commissionee_->waiting != Commissionee::Waiting::kAttestationResult ||
      !std::ranges::equal(info.attestationNonce, self->commissionee_->attestationNonce)) {
    return;
  }
  // Clearing the wait makes a verdict count once; a repeated callback is dropped by the test
  // above.
  self->commissionee_->waiting = Commissionee::Waiting::kNothing;
  self->attestationVerified(result);
}

// Success moves straight on without consulting the attestation delegate. Any other result ends the
// commissioning when there is no such delegate; otherwise it pauses until
// continueCommissioningAfterDeviceAttestation brings the decision.
void DeviceCommissioner::attestationVerified(AttestationVerificationResult result) {
  if (result == AttestationVerificationResult::kSuccess) return stageDone(Stage::kAttestationVerification, Error());
  Commissionee& c = *commissionee_;
  DeviceAttestationDelegate* delegate = c.params.deviceAttestationDelegate;
  if (delegate == nullptr) {
    return finishCommissioning(Error(errors::kCertificateNotTrusted), Stage::kAttestationVerification, result);
  }
  c.waiting = Commissionee::Waiting::kAttestationVerdict;
  delegate->OnDeviceAttestationCompleted(this, &c.proxy, attestationInfo(), result);
}

Error DeviceCommissioner::continueCommissioningAfterDeviceAttestation(CommissioneeDeviceProxy* device,
                                                                      AttestationVerificationResult result) {
  if (!commissionee_ || device != &commissionee_->proxy ||
      commissionee_->waiting != Commissionee::Waiting::kAttestationVerdict) {
    return Error(errors::kIncorrectState);
  }
  commissionee_->waiting = Commissionee::Waiting::kNothing;
  // Resumed from a posted task: the caller is often inside the delegate call that asked.
  return resume([this, result] {
    if (result == AttestationVerificationResult::kSuccess) return stageDone(Stage::kAttestationVerification, Error());
    // Reported by hand instead of through stageDone, which has no way to carry the attestation
    // result to the final failure report.
    const Error refused(errors::kCertificateNotTrusted);
    const uint64_t generation = commissionee_->generation;
    if (pairingDelegate_ != nullptr) {
      pairingDelegate_->OnCommissioningStatusUpdate({commissionee_->proxy.nodeId_, fabricIndex_},
                                                    Stage::kAttestationVerification, refused);
    }
    if (isCurrent(generation)) finishCommissioning(refused, Stage::kAttestationVerification, result);
  });
}

Error DeviceCommissioner::setNetworkCredentials(std::optional<WiFiCredentials> wifi,
                                                std::optional<std::vector<uint8_t>> dataset) {
  if (!commissionee_) return Error(errors::kIncorrectState);
  if (wifi) commissionee_->params.setWiFiCredentials(std::move(*wifi));
  if (dataset) {
    // The old dataset is wiped before its storage is replaced, and the span in the parameters is
    // then set again because it pointed at the old bytes.
    wipe(commissionee_->threadDataset);
    commissionee_->threadDataset = std::move(*dataset);
    commissionee_->params.setThreadOperationalDataset(commissionee_->threadDataset);
  }
  return Error();
}

Error DeviceCommissioner::networkCredentialsReady(std::optional<WiFiCredentials> wifi,
                                                  std::optional<std::vector<uint8_t>> dataset) {
  if (!commissionee_ || commissionee_->waiting != Commissionee::Waiting::kNetworkCredentials) {
    return Error(errors::kIncorrectState);
  }
  // Cleared at once, not in the posted task, so a second answer before that task runs gets
  // kIncorrectState and cannot advance the stage twice.
  commissionee_->waiting = Commissionee::Waiting::kNothing;
  (void)setNetworkCredentials(std::move(wifi), std::move(dataset));
  return resume([this] { stageDone(Stage::kNeedsNetworkCredentials, Error()); });
}

Error DeviceCommissioner::icdRegistrationInfoReady(const CommissioningParameters& icd) {
  if (!commissionee_ || commissionee_->waiting != Commissionee::Waiting::kIcdRegistrationInfo) {
    return Error(errors::kIncorrectState);
  }
  // Checked while the wait is still in place: after a bad key the commissioning remains paused and
  // the caller can try again.
  if (!icd.icdSymmetricKey || icd.icdSymmetricKey->size() != 16) return Error(errors::kInvalidArgument);
  commissionee_->waiting = Commissionee::Waiting::kNothing;
  CommissioningParameters& params = commissionee_->params;
  // Replaces all the details, so a value left empty here clears one given at the start.
  params.icdCheckInNodeId = icd.icdCheckInNodeId;
  params.icdMonitoredSubject = icd.icdMonitoredSubject;
  params.icdSymmetricKey = icd.icdSymmetricKey;
  params.icdClientType = icd.icdClientType;
  params.icdStayActiveDurationMsec = icd.icdStayActiveDurationMsec;
  return resume([this] { stageDone(Stage::kICDGetRegistrationInfo, Error()); });
}

// Needs a live commissionee, whose generation is remembered. If it is 3 when posted and 4 when the
// task runs, the step is dropped. The returned error only tells whether the task could be posted.
Error DeviceCommissioner::resume(std::function<void()> step) {
  const uint64_t generation = commissionee_->generation;
  return system::scheduleLambda([this, generation, step = std::move(step)] {
    if (isCurrent(generation)) step();
  });
}

void DeviceCommissioner::onNocChainGenerated(void* context, Error status, std::span<const uint8_t> noc,
                                             std::span<const uint8_t> icac, std::span<const uint8_t> rcac,
                                             std::optional<std::span<const uint8_t>> ipk,
                                             std::optional<NodeId> adminSubject) {
  auto* self = static_cast<DeviceCommissioner*>(context);
  if (!self->commissionee_ || self->commissionee_->waiting != Commissionee::Waiting::kNocChain) return;
  Commissionee& c = *self->commissionee_;
  c.waiting = Commissionee::Waiting::kNothing;
  if (status.ok()) {
    // The spans are copied because they are used by a later stage, after this callback has
    // returned. Without an admin subject from the delegate, the controller's own node becomes the
    // administrator.
    c.credentials.noc.assign(noc.begin(), noc.end());
    c.credentials.icac.assign(icac.begin(), icac.end());
    c.credentials.rcac.assign(rcac.begin(), rcac.end());
    if (ipk) c.credentials.ipk.assign(ipk->begin(), ipk->end());
    c.credentials.caseAdminSubject = adminSubject.value_or(self->nodeId_);
    c.credentials.adminVendorId = self->vendorId_;
  }
  // The delegate may answer from inside generateNOCChain: go on from a posted task.
  self->resume([self, status] { self->stageDone(Stage::kGenerateNOCChain, status); });
}

// The common exit of the stages: report the result, make sure the delegate did not end the
// commissioning, then finish on an error or run the next stage that applies.
void DeviceCommissioner::stageDone(Stage stage, Error error) {
  if (!commissionee_) return;
  const uint64_t generation = commissionee_->generation;
  if (pairingDelegate_ != nullptr) {
    pairingDelegate_->OnCommissioningStatusUpdate({commissionee_->proxy.nodeId_, fabricIndex_}, stage, error);
  }
  if (!isCurrent(generation)) return;
  if (!error.ok()) return finishCommissioning(error, stage);
  runStage(nextStage(stage));
}

void DeviceCommissioner::finishCommissioning(Error error, Stage failedStage,
                                             std::optional<AttestationVerificationResult> attestation) {
  // Taken before endCommissionee destroys the proxy. The commissionee is dropped before the
  // delegate hears of the result, so it can call pairDevice from inside the callback without
  // getting kIncorrectState.
  const NodeId nodeId = commissionee_->proxy.nodeId_;
  const network::ScopedNodeId peer{nodeId, fabricIndex_};
  endCommissionee();
  if (pairingDelegate_ != nullptr) pairingDelegate_->OnCommissioningComplete(nodeId, error);
  // Read again because the delegate may have removed itself during the call above.
  if (pairingDelegate_ == nullptr) return;
  if (error.ok()) {
    pairingDelegate_->OnCommissioningSuccess(peer);
  } else {
    pairingDelegate_->OnCommissioningFailure(peer, error, failedStage, attestation);
  }
}

void DeviceCommissioner::endCommissionee() {
  if (!commissionee_) return;
  // Closing the PASE session lets the fail-safe of an unfinished device undo what it was given.
  if (commissionee_->session != 0) network().closeSession(commissionee_->session);
  // Ends the validity of proxy pointers handed out earlier and makes completions still under way
  // find nothing to act on.
  commissionee_.reset();
}

// The pointer is only valid until this commissioning ends. On kNotFound `device` is left
// unwritten.
Error DeviceCommissioner::getDeviceBeingCommissioned(NodeId nodeId, CommissioneeDeviceProxy** device) {
  if (!commissionee_ || commissionee_->proxy.nodeId_ != nodeId) return Error(errors::kNotFound);
  *device = &commissionee_->proxy;
  return Error();
}

Error DeviceCommissioner::stopPairing(NodeId nodeId) {
  if (!commissionee_ || commissionee_->proxy.nodeId_ != nodeId) return Error(errors::kNotFound);
  // The stage is noted now and reported as the failed one. The commissioning stays active until
  // the posted task runs, so a new pairDevice is refused until then.
  const Stage stage = commissionee_->stage;
  return resume([this, stage] { finishCommissioning(Error(errors::kIncorrectState), stage); });
}

Error DeviceCommissioner::unpairDevice(NodeId nodeId) {
  if (!initialized_) return Error(errors::kIncorrectState);
  // Not wrapped in forCurrent, since no commissionee is involved. The session is forgotten
  // whatever the result, so the next request has to establish one.
  network().removeFabric({nodeId, fabricIndex_}, [this, nodeId](Error) { expireSession(nodeId); });
  return Error();
}

Error DeviceCommissioner::discoverCommissionableNodes(uint8_t commissioningModeFilter) {
  if (!initialized_) return Error(errors::kIncorrectState);
  // The delegate is looked up for each node found, so replacing it takes effect during a running
  // discovery and a null one just drops the reports.
  network().startCommissionableDiscovery(commissioningModeFilter, [this](const network::CommissionableNode& node) {
    if (discoveryDelegate_ != nullptr) discoveryDelegate_->OnDiscoveredDevice(node);
  });
  return Error();
}

void DeviceCommissioner::stopCommissionableDiscovery() { network().stopCommissionableDiscovery(); }

}  // namespace matter::controller

/*
 * Runs one pairing session at a time: it pairs one device by PIN or address, or a queue of devices
 * taken from setup payloads. Execute claims the session and starts the first device; from then on
 * the commissioner's callbacks on the Matter thread drive it, turning progress into reports
 * through the pair slot. A finished or failed device either leads through pairNextFromTask to the
 * next payload or to SendResponse, which sends the final report and deletes the handler.
 * gActiveSession ties this together: posted work and late responses compare against it before they
 * touch a handler.
 */
#include "unified-matter-sdk/methodhandlers/PairHandler.h"

#include <new>

#include "platform/matter/controller/DeviceCommissioner.h"
#include "platform/matter/core/Logging.h"
#include "platform/matter/core/Wipe.h"
#include "platform/matter/icd/ICDClientInfo.h"
#include "platform/matter/setup/SetupPayload.h"
#include "platform/matter/system/PlatformManager.h"
#include "platform/matter/system/ScheduleLambda.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegate.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegateImpl.h"

namespace unified {
namespace {

namespace errors = matter::errors;
namespace controller = matter::controller;
namespace network = matter::network;
using matter::Error;

constexpr const char* kModule = "Controller";
// Bounds the browse that startByAddress begins; the direct, BLE and payload paths do not start
// this timer.
constexpr matter::system::Milliseconds kDiscoveryTimeout{30000};
constexpr uint16_t kDefaultPort = 5540;
// Upper end of the operational node id range; OnFabricCheck takes ids from 1 up to and including
// this one as real matches.
constexpr uint64_t kMaxOperationalNodeId = 0xFFFFFFEFFFFFFFFFull;
// The longest SSID, BSSID and Thread extended address the network-commissioning cluster allows.
constexpr size_t kMaxSsid = 32, kMaxBssid = 6, kMaxExtendedAddress = 8;

// The one running session: its handler, null when none runs. Only on the Matter thread.
PairHandler* gActiveSession = nullptr;

// The cast matches the %lX in the log formats. Where long has 64 bits the whole id is printed.
unsigned long hex64(uint64_t value) { return static_cast<unsigned long>(value); }
// high32 and low32 split an id for the "%08X%08X" formats: 0x0000000100000002 gives 1 and 2,
// printed as 0000000100000002.
uint32_t high32(uint64_t value) { return static_cast<uint32_t>(value >> 32); }
uint32_t low32(uint64_t value) { return static_cast<uint32_t>(value); }

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Cuts QR text at every "*"; each piece gets "MT:" in front unless it has it.
std::deque<std::string> splitPayloads(const std::string& text) {
  // "MT:AAA*BBB" becomes "MT:AAA" and "MT:BBB". The result has at least one entry, since the last
  // piece is pushed before the loop ends; a trailing star therefore adds a piece that is just the
  // prefix.
  std::deque<std::string> payloads;
  size_t start = 0;
  while (true) {
    const size_t star = text.find('*', start);
    std::string piece = text.substr(start, star == std::string::npos ? std::string::npos : star - start);
    if (!piece.starts_with(matter::setup::kQRCodePrefix)) piece.insert(0, matter::setup::kQRCodePrefix);
    payloads.push_back(std::move(piece));
    if (star == std::string::npos) return payloads;
    start = star + 1;
  }
}

// Whether `node` lists `address` among its addresses.
bool lists(const network::CommissionableNode& node, const network::IPAddress& address) {
  // Addresses are compared after parsing, so two spellings of the same address match, and an entry
  // that does not parse is passed over.
  for (const std::string& text : node.ipAddresses) {
    network::IPAddress listed;
    if (network::IPAddress::fromString(text, listed) && listed == address) return true;
  }
  return false;
}

network::PeerAddress udpPeer(const std::string& address, uint16_t port, const std::string& interface) {
  network::PeerAddress peer;
  peer.transport = network::TransportType::kUdp;
  peer.ip = address;
  peer.port = port;
  peer.interface = interface;
  return peer;
}

// A byte string the report carries only when it fits its field; longer ones are carried empty.
std::span<const uint8_t> bounded(const std::vector<uint8_t>& value, size_t limit) {
  // The span points into value, which must outlive its use. A 33-byte SSID against a limit of 32
  // yields an empty span, not a shortened name.
  return value.size() <= limit ? std::span<const uint8_t>(value) : std::span<const uint8_t>();
}

}  // namespace

// nodeId_ is initialised from config_ because the parameter has been moved from; config_ must
// therefore be declared before nodeId_ in the class.
PairHandler::PairHandler(VantraUnifiedMatterDelegate* context, MethodHandlerResponseSlot* baseSlot,
                         PairResponseSlot* pairSlot, PairConfig config)
    : MethodHandler(context, baseSlot), pairSlot_(pairSlot), config_(std::move(config)), nodeId_(config_.nodeId) {
  // A successful Execute only starts the session, so the base must neither report nor delete then:
  // the callbacks still need the handler, and SendResponse deletes it later. When Execute fails,
  // no callback will end the session, so the base's OnError reports the error and deletes.
  callOnSuccess = false;
  deleteOnSuccess = false;
  callOnError = true;
  deleteOnError = true;
}

// Clears the secrets still held when the session ends, including payloads that were never tried
// because an earlier device ended it.
PairHandler::~PairHandler() {
  // The extra byte is the terminating zero that keepThreadDataset allocates behind the dataset.
  if (threadDataset_) OPENSSL_cleanse(threadDataset_.get(), threadDatasetLength_ + 1);
  matter::wipe(config_.threadDataset);
  matter::wipe(config_.wifiCredentials);
  matter::wipe(config_.setupCode);
  for (std::string& payload : payloads_) matter::wipe(payload);
  config_.setupPin = 0;
}

controller::DeviceCommissioner& PairHandler::commissioner() const { return context()->impl().commissioner(); }

// Read while a report is being built, so it gives the commissioner's stage at that moment, which
// can differ from the stage an event is about.
uint8_t PairHandler::stage() const { return static_cast<uint8_t>(commissioner().currentStage()); }

// Carries the current nodeId_, so a report sent after the id was advanced bears the new one.
// pairSlot_ is used unchecked and must not be null. The data usually lies in a writer local to the
// calling method, so the receiver must copy what it wants to keep.
void PairHandler::report(PairingStatusKind kind, uint32_t status, std::span<const uint8_t> data) {
  pairSlot_->function()(this, pairSlot_->context(), kind, nodeId_, status, data);
}

Error PairHandler::Execute() {
  MATTER_LOG_PROGRESS(kModule, "Attempting to pair node %016lX", hex64(nodeId_));
  // Refused before anything is claimed and without windBack, which would clear gActiveSession
  // under the session that is running.
  if (gActiveSession != nullptr) return Error(errors::kRequestNotProcessable);
  gActiveSession = this;
  commissioner().setPairingDelegate(this);
  Error started;
  // The first match decides: a setup code wins over the discriminator, and the address is used
  // when neither is given.
  if (!config_.setupCode.empty()) {
    MATTER_LOG_PROGRESS(kModule, "Pairing using setup code. Scanning BLE: %d, Attempt Wi-Fi scan: %d", config_.scanBle,
                        config_.attemptWifiScan);
    if (config_.setupCode.starts_with(matter::setup::kQRCodePrefix)) {
      payloads_ = splitPayloads(config_.setupCode);
      // The payloads hold the setup PINs: only their number is logged.
      MATTER_LOG_PROGRESS(kModule, "Pairing QR Code, Count: %zu", payloads_.size());
    } else {
      payloads_ = {config_.setupCode};
    }
    started = PairNextDevice();
  } else if (config_.useDiscriminator) {
    started = startPinWithDiscriminator();
  } else {
    started = startByAddress();
  }
  // SendResponse would be wrong here: it deletes the handler, while the OnError that follows
  // Execute still needs it. windBack only releases what was claimed and leaves reporting and
  // deletion to that OnError.
  if (!started.ok()) windBack();
  return started;
}

// Undoes Execute's claims, however far the start got. Delegates are cleared only where they still
// point to this handler, and the browse is stopped only if startByAddress reached it.
void PairHandler::windBack() {
  if (commissioner().pairingDelegate() == this) commissioner().setPairingDelegate(nullptr);
  if (commissioner().deviceDiscoveryDelegate() == this) commissioner().setDeviceDiscoveryDelegate(nullptr);
  matter::system::PlatformMgr().cancelTimer(onDiscoveryTimeout, this);
  if (discovering_) commissioner().stopCommissionableDiscovery();
  discovering_ = false;
  gActiveSession = nullptr;
}

// Settings shared by the ways of pairing. Naming this handler as attestation delegate routes the
// verdict to OnDeviceAttestationCompleted. Without the ICD strategy, as on the discovery path,
// that parameter keeps its default.
controller::CommissioningParameters PairHandler::commonParameters(bool withIcdStrategy) {
  controller::CommissioningParameters params;
  params.deviceAttestationDelegate = this;
  params.checkForMatchingFabric = true;
  if (withIcdStrategy) {
    params.icdRegistrationStrategy = static_cast<controller::ICDRegistrationStrategy>(config_.icdRegistration);
  }
  // Version 0 means the host gave no terms, and none are passed on; an acceptance value of 0 with
  // a nonzero version is still passed.
  if (config_.tcVersion != 0) params.termsAndConditionsAcknowledgement = {{config_.tcAcceptance, config_.tcVersion}};
  return params;
}

controller::RendezvousParameters PairHandler::rendezvousAt(network::PeerAddress peer) const {
  return {std::move(peer), config_.setupPin};
}

// Used by the discriminator and payload paths; pairing by address does not call it. Wi-Fi
// credentials without an SSID are ignored.
Error PairHandler::addNetworkCredentials(controller::CommissioningParameters& params) {
  if (!config_.threadDataset.empty()) {
    MATTER_LOG_PROGRESS(kModule, "Thread dataset provided");
    if (!keepThreadDataset()) {
      MATTER_LOG_ERROR(kModule, "Thread dataset Memory allocation fail");
      return Error(errors::kNoMemory);
    }
    // This hands over a pointer and length into the handler's own buffer, which stays in place
    // until the next keepThreadDataset call or the handler's destruction.
    params.setThreadOperationalDataset({threadDataset_.get(), threadDatasetLength_});
  }
  if (!config_.wifiSsid.empty()) params.setWiFiCredentials({bytesOf(config_.wifiSsid), bytesOf(config_.wifiCredentials)});
  return Error();
}

bool PairHandler::keepThreadDataset() {
  // The old copy must be cleared before reset frees it and while threadDatasetLength_ still
  // describes it. There is an old copy from the second payload on, because this runs for each
  // payload that reaches pairing.
  if (threadDataset_) OPENSSL_cleanse(threadDataset_.get(), threadDatasetLength_ + 1);
  threadDataset_.reset();
  threadDatasetLength_ = 0;
  // The nothrow form turns a failed allocation into false, which the caller answers with
  // kNoMemory. A 100-byte dataset takes 101 bytes here, while threadDatasetLength_ stays 100 and
  // does not count the closing zero.
  threadDataset_.reset(new (std::nothrow) uint8_t[config_.threadDataset.size() + 1]);
  if (!threadDataset_) return false;
  std::copy(config_.threadDataset.begin(), config_.threadDataset.end(), threadDataset_.get());
  threadDataset_[config_.threadDataset.size()] = 0;
  threadDatasetLength_ = config_.threadDataset.size();
  return true;
}

// Looks for the device over BLE by its discriminator, with the PIN from the configuration; no IP
// address is involved.
Error PairHandler::startPinWithDiscriminator() {
  network::PeerAddress ble;
  ble.transport = network::TransportType::kBle;
  ble.port = kDefaultPort;
  ble.discriminator = config_.discriminator;
  controller::CommissioningParameters params = commonParameters(/*withIcdStrategy=*/true);
  Error e = addNetworkCredentials(params);
  if (e.ok()) e = commissioner().pairDevice(nodeId_, rendezvousAt(ble), params);
  // Reached on success and failure alike, so the password in these local parameters is cleared
  // either way.
  if (params.wifiCredentials) matter::wipe(params.wifiCredentials->credentials);
  return e;
}

// A plain address literal is dialled at once. Anything else, a scoped address or a name, starts a
// browse, and pairing then begins in OnDiscoveredDevice.
Error PairHandler::startByAddress() {
  MATTER_LOG_PROGRESS(kModule, "Pairing using ipAddress, port and code. %s:%u", config_.ipAddress.c_str(), config_.port);
  const size_t percent = config_.ipAddress.find('%');
  // "fe80::1%wlan0" splits into "fe80::1" and "wlan0". Without a percent sign, find returns npos
  // and substr keeps the whole text.
  const std::string address = config_.ipAddress.substr(0, percent);
  const std::string interface = percent == std::string::npos ? "" : config_.ipAddress.substr(percent + 1);
  network::IPAddress literal;
  const bool isLiteral = network::IPAddress::fromString(address, literal);
  if (percent == std::string::npos && isLiteral) {
    return commissioner().pairDevice(nodeId_, rendezvousAt(udpPeer(address, config_.port, "")),
                                     commonParameters(/*withIcdStrategy=*/true));
  }
  MATTER_LOG_PROGRESS(kModule, "IP Address has scope id, performing discovery");
  // Only a literal is remembered. For a name requestedAddress_ stays empty, which tells
  // OnDiscoveredDevice to take the first suitable node.
  if (isLiteral) {
    requestedAddress_ = literal;
    requestedAddressText_ = address;
    requestedInterface_ = interface;
  }
  // The timer comes first: if it cannot start, no browse is begun that nothing would end.
  if (Error e = matter::system::PlatformMgr().startTimer(kDiscoveryTimeout, onDiscoveryTimeout, this); !e.ok()) return e;
  commissioner().setDeviceDiscoveryDelegate(this);
  // Set before the call, so that windBack also stops the browse when discoverCommissionableNodes
  // returns an error.
  discovering_ = true;
  return commissioner().discoverCommissionableNodes(/*commissioningModeFilter=*/0);
}

// Failures are returned, not reported, because the callers end the session differently: Execute
// through windBack and the base, the posted task through SendResponse. With no payload left it
// ends the session itself, so the handler may be gone after a successful return.
Error PairHandler::PairNextDevice() {
  // From here on OnPairingComplete belongs to the new device and must be heard again.
  advancing_ = false;
  if (payloads_.empty()) {
    SendResponse(Error());
    return Error();
  }
  // Taken out of the queue before the attempt, so a payload is tried once and an empty queue means
  // the current device is the last.
  std::string payload = std::move(payloads_.front());
  payloads_.pop_front();
  MATTER_LOG_PROGRESS(kModule, "PairNextDevice: Processing payload for NodeId %016lX", hex64(nodeId_));
  matter::setup::SetupPayload parsed;
  // Pieces from splitPayloads carry the prefix; a manual code is queued as given, without it.
  Error e = payload.starts_with(matter::setup::kQRCodePrefix) ? matter::setup::parseQRCode(payload, parsed)
                                                              : matter::setup::parseManualCode(payload, parsed);
  if (!e.ok()) {
    MATTER_LOG_ERROR(kModule, "SetupPayload Parsing Error : %s", e.text().c_str());
    matter::wipe(payload);
    return e;
  }
  const auto flow = parsed.commissioningFlow;
  // Devices that need a user action or a vendor's own flow are refused unless the host allowed
  // them. The host first gets this report with the vendor and product ids, then the session's
  // error from the caller.
  if (!config_.allowUserActionFlows && flow != matter::setup::CommissioningFlow::kStandard) {
    PairingReportWriter data;
    data.u8(stage()).u16(parsed.vendorId).u16(parsed.productId);
    const bool userAction = flow == matter::setup::CommissioningFlow::kUserActionRequired;
    report(userAction ? kUserActionRequired : kCustomFlow, errors::kIncorrectState, data.data());
    matter::wipe(payload);
    return Error(errors::kIncorrectState);
  }
  controller::CommissioningParameters params = commonParameters(/*withIcdStrategy=*/true);
  e = addNetworkCredentials(params);
  if (e.ok()) {
    params.attemptWiFiNetworkScan = config_.attemptWifiScan;
    // With a dataset at hand the scan setting keeps its default; the host's wish for a Thread scan
    // counts only when no dataset was given.
    if (config_.threadDataset.empty()) params.attemptThreadNetworkScan = config_.attemptThreadScan;
    e = commissioner().pairDevice(nodeId_, payload, params,
                                  config_.scanBle ? network::DiscoveryType::kAll : network::DiscoveryType::kNetworkOnly);
    if (!e.ok()) MATTER_LOG_ERROR(kModule, "Fail Pair Device : %s", e.text().c_str());
  }
  if (params.wifiCredentials) matter::wipe(params.wifiCredentials->credentials);
  matter::wipe(payload);
  return e;
}

// Starts the next device from a fresh task, because the callers are inside a commissioner callback
// for the previous one. If posting fails this handler is deleted, so callers must not touch it
// afterwards.
void PairHandler::pairNextFromTask(bool reportStarted) {
  advancing_ = true;
  PairHandler* self = this;
  Error posted = matter::system::scheduleLambda([self, reportStarted] {
    // Compares the pointer without following it, since the handler may already be deleted when the
    // task runs.
    if (gActiveSession != self) return;  // the session ended meanwhile
    Error e = self->PairNextDevice();
    if (!e.ok()) return self->SendResponse(e);
    // PairNextDevice can succeed by ending the session, which deletes self; the check must come
    // before self is used again.
    if (reportStarted && gActiveSession == self) self->report(kNextPayloadStarted, 0);
  });
  if (!posted.ok()) SendResponse(posted);
}

// The one way a running session ends: a last report, then deletion. Callers must return without
// using the handler again.
void PairHandler::SendResponse(Error error) {
  if (gActiveSession != this) {
    MATTER_LOG_ERROR(kModule, "PairHandler is trying to send response, while a pairing session is not active: %s",
                     error.text().c_str());
    return;
  }
  // Both delegates are removed before stopPairing below, so this handler is no longer registered
  // while the commissioning is being stopped.
  commissioner().setDeviceDiscoveryDelegate(nullptr);
  commissioner().setPairingDelegate(nullptr);
  matter::system::PlatformMgr().cancelTimer(onDiscoveryTimeout, this);
  // A session that ends with an error while its device is still being commissioned (a scan
  // result it cannot use) stops that commissioning, so the device is not left on the fabric
  // behind a failure report.
  if (!error.ok()) commissioner().stopPairing(nodeId_);
  // A failed attestation outranks the error passed in, so the host sees kCertificateNotTrusted as
  // the cause and not the error that followed from it.
  if (attestationFailed_) {
    report(kPairingFailed, errors::kCertificateNotTrusted);
  } else if (!error.ok()) {
    report(kPairingFailed, error.code());
  } else {
    report(kPairingFinished, 0);
  }
  // Cleared before the deletion, so a task still queued for this handler finds that its session is
  // over.
  gActiveSession = nullptr;
  delete this;
}

// --- pairing callbacks ---------------------------------------------------------------------

void PairHandler::OnStatusUpdate(controller::PairingStatus status) {
  MATTER_LOG_PROGRESS(kModule, "PairHandler::OnStatusUpdate %u", static_cast<unsigned>(status));
  // Of the pairing states only a failed secure session matters here; the others are just logged.
  if (status != controller::PairingStatus::kSecurePairingFailed) return;
  MATTER_LOG_ERROR(kModule, "Secure Pairing Failed.");
  // The status brings no error of its own, so the failure of the last device is reported as a
  // time-out.
  if (payloads_.empty()) return SendResponse(Error(errors::kTimeout));
  MATTER_LOG_PROGRESS(kModule, "Secure pairing failed, trying next device...");
  // The failed device uses up its id: if 0x10 fails, the next payload is tried as 0x11.
  ++nodeId_;
  pairNextFromTask(/*reportStarted=*/false);
}

// Tells the host that the secure session stands or failed. Success does not end anything, because
// commissioning follows; an error ends the whole session.
void PairHandler::OnPairingComplete(Error error, const std::optional<controller::RendezvousParameters>&,
                                    const std::optional<matter::setup::SetupPayload>& payload) {
  if (advancing_) return;  // the previous device's secure pairing, already given up
  MATTER_LOG_PROGRESS(kModule, "PairHandler::OnPairingComplete %s", error.text().c_str());
  uint8_t transport = 0;
  controller::CommissioneeDeviceProxy* device = nullptr;
  // An unknown device is no reason to withhold the report: the transport then stays 0. The QR text
  // likewise stays empty without a payload.
  if (Error found = commissioner().getDeviceBeingCommissioned(nodeId_, &device); found.ok()) {
    transport = static_cast<uint8_t>(device->peerAddress().transport);
  } else {
    MATTER_LOG_ERROR(kModule, "Unable to determine transport type: %s (%p)", found.text().c_str(),
                     static_cast<void*>(device));
  }
  std::string qrText;
  if (payload) {
    if (Error generated = matter::setup::generateQRCode(*payload, qrText); !generated.ok()) {
      MATTER_LOG_ERROR(kModule, "QRCodeSetupPayloadGenerator Error : %s", generated.text().c_str());
    }
  }
  PairingReportWriter data;
  data.u8(stage()).u8(transport).text(qrText);
  // The text contains the setup PIN and is cleared once the writer has taken it, so the writer
  // must not refer back to this string.
  matter::wipe(qrText);
  report(kPairingComplete, error.code(), data.data());
  if (!error.ok()) SendResponse(error);
}

void PairHandler::OnPairingDeleted(Error error) {
  MATTER_LOG_PROGRESS(kModule, "PairHandler::OnPairingDeleted %s", error.text().c_str());
}

// Only cleans up after a failed device that had already registered for check-ins;
// OnCommissioningSuccess or OnCommissioningFailure decides how the session goes on.
void PairHandler::OnCommissioningComplete(uint64_t nodeId, Error error) {
  MATTER_LOG_PROGRESS(kModule, "PairHandler::OnCommissioningComplete %016lX %s", hex64(nodeId), error.text().c_str());
  if (error.ok() || !icdRegistered_) return;
  // The device did not join: its registration must not stay behind.
  const matter::app::ScopedNodeId peer{nodeId, commissioner().getFabricIndex()};
  if (Error e = context()->impl().icdClientStorage().deleteEntry(peer); !e.ok()) {
    MATTER_LOG_ERROR(kModule, "Failed to delete ICD entry: %s", e.text().c_str());
  }
}

void PairHandler::OnCommissioningSuccess(const network::ScopedNodeId& peer) {
  MATTER_LOG_PROGRESS(kModule, "PairHandler::OnCommissioningSuccess for NodeId: %016lX", hex64(peer.nodeId));
  // Advanced before the queue is checked, so the final report carries the id after the last
  // device: two payloads starting at 10 are paired as 10 and 11, and kPairingFinished bears 12.
  ++nodeId_;
  if (payloads_.empty()) return SendResponse(Error());
  MATTER_LOG_PROGRESS(kModule, "More payloads remain. Starting next pairing...");
  pairNextFromTask(/*reportStarted=*/true);
}

// Unlike a failed secure pairing, a failure at this point ends the session even when payloads
// remain.
void PairHandler::OnCommissioningFailure(const network::ScopedNodeId&, Error error,
                                         controller::CommissioningStage stage,
                                         std::optional<matter::credentials::AttestationVerificationResult>) {
  MATTER_LOG_ERROR(kModule, "PairHandler::OnCommissioningFailure %s stage: %u", error.text().c_str(),
                   static_cast<unsigned>(stage));
  SendResponse(error);
}

// The report holds two stages, the commissioner's current one and the one just completed. An error
// is passed on but does not end the session here.
void PairHandler::OnCommissioningStatusUpdate(const network::ScopedNodeId&, controller::CommissioningStage completed,
                                              Error error) {
  MATTER_LOG_PROGRESS(kModule, "PairHandler::OnCommissioningStatusUpdate %s stage: %u", error.text().c_str(),
                      static_cast<unsigned>(completed));
  PairingReportWriter data;
  data.u8(stage()).u8(static_cast<uint8_t>(completed));
  report(kCommissioningStatus, error.code(), data.data());
}

void PairHandler::OnReadCommissioningInfo(const network::CommissioningInfo& info) {
  MATTER_LOG_PROGRESS(kModule, "PairHandler::OnReadCommissioningInfo - vendorId: 0x%04X, productId: 0x%04X",
                      info.vendorId, info.productId);
  PairingReportWriter data;
  data.u8(stage());
  // The order of these writes is the layout the receiver decodes: Wi-Fi, Thread, then Ethernet,
  // each as endpoint and connect time. Reordering them, or any field below, breaks the reader.
  for (const auto* cluster : {&info.wifi, &info.thread, &info.ethernet}) data.u16(cluster->endpoint).u8(cluster->connectTime);
  data.u16(info.vendorId).u16(info.productId).u64(info.breadcrumb).u16(info.recommendedFailSafeTime);
  data.u8(info.regulatoryLocation).u8(info.locationCapability);
  data.u8(info.requiresUtc).u8(info.requiresTimeZone).u8(info.requiresDefaultNtp).u8(info.requiresTrustedTimeSource);
  data.u8(info.maxTimeZoneListSize).u8(info.maxDstOffsetListSize);
  data.u8(info.icd.isLit).u8(info.icd.checkInProtocolSupport).u32(info.icd.idleModeDuration);
  data.u32(info.icd.activeModeDuration).u16(info.icd.activeModeThreshold).u32(info.icd.userActiveModeTriggerHint);
  data.text(info.icd.userActiveModeTriggerInstruction);
  report(kCommissioningInfo, 0, data.data());
}

void PairHandler::OnFabricCheck(uint64_t matchingNodeId) {
  // Id 0 and ids above the operational range do not name a node, so nothing is reported for them.
  // A real match is only reported; commissioning is not stopped here.
  if (matchingNodeId < 1 || matchingNodeId > kMaxOperationalNodeId) return;
  MATTER_LOG_PROGRESS(kModule, "Node being commissioned already exists on our fabric. 0x%08X%08X == 0x%08X%08X",
                      high32(nodeId_), low32(nodeId_), high32(matchingNodeId), low32(matchingNodeId));
  PairingReportWriter data;
  data.u8(stage()).u64(nodeId_).u64(matchingNodeId);
  report(kFabricCheck, 0, data.data());
}

void PairHandler::OnScanNetworksSuccess(const network::ScanResponse& response) {
  MATTER_LOG_PROGRESS(kModule, "PairHandler::OnScanNetworksSuccess networkingStatus: %u", response.networkingStatus);
  PairingReportWriter data;
  data.u8(stage()).u8(response.networkingStatus).text(response.debugText);
  if (response.wifi) {
    // The count travels in one byte, so of 300 results the first 255 are sent. The leading 1 marks
    // a Wi-Fi list, the 0 further down a Thread list.
    const size_t count = std::min<size_t>(response.wifi->size(), UINT8_MAX);
    data.u8(1).u8(static_cast<uint8_t>(count));
    for (size_t i = 0; i < count; ++i) {
      const network::WiFiScanResult& n = (*response.wifi)[i];
      // A name or address that is too long leaves its field empty but keeps the entry, so the
      // number of entries still equals the count.
      data.u8(n.security).bytes(bounded(n.ssid, kMaxSsid)).bytes(bounded(n.bssid, kMaxBssid));
      // The signal strength is sent as its two's complement byte: -60 goes out as 196, and the
      // reader must turn it back into a signed value.
      data.u16(n.channel).u8(n.band).u8(static_cast<uint8_t>(n.rssi));
    }
    return report(kWiFiScanResult, 0, data.data());
  }
  if (response.thread) {
    const size_t count = std::min<size_t>(response.thread->size(), UINT8_MAX);
    data.u8(0).u8(static_cast<uint8_t>(count));
    for (size_t i = 0; i < count; ++i) {
      const network::ThreadScanResult& n = (*response.thread)[i];
      data.u16(n.panId).u64(n.extendedPanId).text(n.networkName).u16(n.channel).u8(n.version);
      data.bytes(bounded(n.extendedAddress, kMaxExtendedAddress)).u8(static_cast<uint8_t>(n.rssi)).u8(n.lqi);
    }
    return report(kThreadScanResult, 0, data.data());
  }
  MATTER_LOG_ERROR(kModule, "Invalid Scan Result");
  // A result with neither list gives the host nothing to choose from, so the session ends.
  SendResponse(Error(errors::kInternal));
}

// Reported without ending the session, since the host can still supply credentials through
// CommissioningConfigHandler.
void PairHandler::OnScanNetworksFailure(Error error) {
  MATTER_LOG_ERROR(kModule, "PairHandler::OnScanNetworksFailure %s", error.text().c_str());
  PairingReportWriter data;
  data.u8(stage());
  report(kScanFailure, error.code(), data.data());
}

// Commissioning waits after this report until the host sends the ICD details through
// CommissioningConfigHandler.
void PairHandler::OnICDRegistrationInfoRequired() {
  MATTER_LOG_PROGRESS(kModule, "PairHandler::OnICDRegistrationInfoRequired");
  report(kICDRegistrationInfoRequired, 0);
}

void PairHandler::OnICDRegistrationComplete(const network::ScopedNodeId& icdNode, uint32_t icdCounter) {
  MATTER_LOG_PROGRESS(kModule, "PairHandler::OnICDRegistrationComplete FabricIndex : %u, NodeID : %08X%08X, icdCounter : %u",
                      icdNode.fabricIndex, high32(icdNode.nodeId), low32(icdNode.nodeId), icdCounter);
  // Read from the commissioner and not from config_, because the host may have supplied these
  // values while commissioning was running.
  const controller::CommissioningParameters& params = commissioner().commissioningParameters();
  matter::icd::ICDClientInfo entry;
  entry.peerNode = {icdNode.nodeId, icdNode.fabricIndex};
  // When no check-in node or monitored subject was given, the controller's own node id takes its
  // place.
  entry.checkInNodeId = params.icdCheckInNodeId.value_or(commissioner().getNodeId());
  entry.monitoredSubject = params.icdMonitoredSubject.value_or(commissioner().getNodeId());
  entry.startICDCounter = icdCounter;
  entry.clientType = params.icdClientType;
  // Starts as an error, so a missing key or one of the wrong length takes the failure branch below
  // without storing anything.
  Error stored(errors::kInvalidArgument);
  if (params.icdSymmetricKey && params.icdSymmetricKey->size() == matter::icd::SymmetricKeyBuffer::kCapacity) {
    std::copy(params.icdSymmetricKey->begin(), params.icdSymmetricKey->end(), entry.sharedKey.data());
    entry.sharedKey.setLength(params.icdSymmetricKey->size());
    stored = context()->impl().icdClientStorage().storeEntry(entry);
  }
  if (stored.ok()) {
    MATTER_LOG_PROGRESS(kModule, "Saved ICD Symmetric key for %08X%08X", high32(icdNode.nodeId), low32(icdNode.nodeId));
  } else {
    MATTER_LOG_ERROR(kModule, "Failed to persist symmetric key for %08X%08X: %s", high32(icdNode.nodeId),
                     low32(icdNode.nodeId), stored.text().c_str());
  }
  // Lets OnCommissioningComplete remove the stored entry if the device fails to join later on.
  icdRegistered_ = true;
  PairingReportWriter data;
  data.u8(stage()).u8(icdNode.fabricIndex).u64(icdNode.nodeId).u32(icdCounter);
  report(kICDRegistrationComplete, 0, data.data());
}

void PairHandler::OnICDStayActiveComplete(const network::ScopedNodeId& icdNode, uint32_t promisedActiveDurationMs) {
  MATTER_LOG_PROGRESS(kModule,
                      "PairHandler::OnICDStayActiveComplete FabricIndex : %u, NodeID : %08X%08X, "
                      "promisedActiveDurationMsec : %u",
                      icdNode.fabricIndex, high32(icdNode.nodeId), low32(icdNode.nodeId), promisedActiveDurationMs);
  PairingReportWriter data;
  data.u8(stage()).u8(icdNode.fabricIndex).u64(icdNode.nodeId).u32(promisedActiveDurationMs);
  report(kICDStayActiveComplete, 0, data.data());
}

// The endpoint is only logged; the report carries no data. The host answers with credentials
// through CommissioningConfigHandler.
void PairHandler::WiFiCredentialsNeeded(uint16_t endpoint) {
  MATTER_LOG_PROGRESS(kModule, "PairHandler::WiFiCredentialsNeeded : %u", endpoint);
  report(kWiFiCredentialsNeeded, 0);
}

void PairHandler::ThreadCredentialsNeeded(uint16_t endpoint) {
  MATTER_LOG_PROGRESS(kModule, "PairHandler::ThreadCredentialsNeeded : %u", endpoint);
  report(kThreadCredentialsNeeded, 0);
}

// --- attestation and discovery -------------------------------------------------------------

void PairHandler::OnDeviceAttestationCompleted(controller::DeviceCommissioner* commissioner,
                                               controller::CommissioneeDeviceProxy* device,
                                               const matter::credentials::AttestationInfo&,
                                               matter::credentials::AttestationVerificationResult result) {
  using Result = matter::credentials::AttestationVerificationResult;
  Result verdict = result;
  // Checked first, so it also overrides notifyUncertified: whatever the result was, commissioning
  // continues as if attestation had succeeded.
  if (config_.allowUncertified) {
    MATTER_LOG_PROGRESS(kModule, "PairHandler::OnDeviceAttestationCompleted - Allow Uncertified Device");
    verdict = Result::kSuccess;
  } else if (config_.notifyUncertified && result != Result::kSuccess) {
    MATTER_LOG_PROGRESS(kModule, "PairHandler::OnDeviceAttestationCompleted - Notify uncertified device");
    PairingReportWriter data;
    data.u8(stage()).u64(reinterpret_cast<uintptr_t>(device)).u16(static_cast<uint16_t>(result));
    // Returns without continuing: commissioning stands still until the host's verdict arrives
    // through CommissioningConfigHandler. The device pointer travels as a 64-bit number.
    return report(kAttestationResult, errors::kCertificateNotTrusted, data.data());
  }
  MATTER_LOG_PROGRESS(kModule, "PairHandler::OnDeviceAttestationCompleted - continue after device attestation stage.");
  // Remembered for SendResponse, since the failure reaches the host only when the session ends.
  if (verdict != Result::kSuccess) attestationFailed_ = true;
  // The parameter hides the member function commissioner() here, hence the arrow.
  if (Error e = commissioner->continueCommissioningAfterDeviceAttestation(device, verdict); !e.ok()) SendResponse(e);
}

void PairHandler::OnDiscoveredDevice(const network::CommissionableNode& node) {
  MATTER_LOG_PROGRESS(kModule, "Device discovered");
  // A node that is advertised but not open for commissioning is skipped, and the browse goes on.
  if (node.commissioningMode == 0) return;
  Error error;
  if (node.ipAddresses.empty()) {
    error = Error(matter::errors::kAddressNotFound);
  } else {
    // For an address literal only the node that lists it (on the requested interface) is paired,
    // at that address; a name leaves the choice to discovery: the first node, at its first address.
    std::string dialed = node.ipAddresses.front();
    if (requestedAddress_) {
      if (!lists(node, *requestedAddress_) || (!requestedInterface_.empty() && node.interface != requestedInterface_)) {
        MATTER_LOG_PROGRESS(kModule, "Discovered node does not list the requested address; ignored");
        // Leaves the browse and its timer running, so a later node can still match before the
        // time-out.
        return;
      }
      dialed = requestedAddressText_;
    }
    // Port and interface come from the advertisement; the configured port serves only the direct
    // path in startByAddress.
    error = commissioner().pairDevice(nodeId_, rendezvousAt(udpPeer(dialed, node.port, node.interface)),
                                      commonParameters(/*withIcdStrategy=*/false));
  }
  // A node has been chosen, so the browse ends whether or not pairing started. Without cancelling
  // the timer, it would end the session in the middle of commissioning.
  commissioner().stopCommissionableDiscovery();
  discovering_ = false;
  commissioner().setDeviceDiscoveryDelegate(nullptr);
  matter::system::PlatformMgr().cancelTimer(onDiscoveryTimeout, this);
  if (!error.ok()) SendResponse(error);
}

// Runs when no usable node turned up in time. SendResponse comes last because it deletes self.
void PairHandler::onDiscoveryTimeout(void* context) {
  auto* self = static_cast<PairHandler*>(context);
  MATTER_LOG_ERROR(kModule, "Discovery timed out");
  self->commissioner().setDeviceDiscoveryDelegate(nullptr);
  // Nodes found later would reach no one: the browse ends here.
  self->commissioner().stopCommissionableDiscovery();
  self->discovering_ = false;
  self->SendResponse(Error(errors::kTimeout));
}

}  // namespace unified

/*
 * Plays the devices' side of a controller's calls on in-memory SimulatedDevice objects.
 * Commissioning calls name a session that establishPase opened, while operational calls find the
 * device by node id, mostly through answeringDevice. A typical method journals a step with
 * receive, which may inject an error, changes the device's state on success and posts the
 * completion through answer. Attribute changes continue to reportChange, which posts a report for
 * each subscription that covers them. Subscription tasks hold the network weakly and look their id
 * up again, because a subscription can end before they run.
 */
#include "platform/matter/network/simulated/SimulatedDeviceNetwork.h"

#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/matter/core/Logging.h"
#include "platform/matter/credentials/CertificationDeclaration.h"
#include "platform/matter/credentials/NocsrElements.h"
#include "platform/matter/crypto/MatterCertificates.h"
#include "platform/matter/network/IPAddress.h"
#include "platform/matter/network/simulated/SimulatedOtaRequestor.h"
#include "platform/matter/system/ScheduleLambda.h"

namespace matter::network {
namespace {

constexpr const char* kModule = "SimNet";
// These travel as the status beside the Error: a device that refuses a command or attribute has
// still answered, so the Error need not report a failure.
constexpr uint32_t kUnsupportedCommand = 0x81;
constexpr uint32_t kUnsupportedAttribute = 0x86;
constexpr uint32_t kNeedsTimedInteraction = 0xC6;

// Answers from a posted task, as a device on a network would.
template <typename... Results>
void answer(const Completion<Results...>& done, Error error, Results... results) {
  // Captures everything by copy, because callers pass locals that are gone by the time the task
  // runs.
  system::scheduleLambda([done, error, results...] { done(error, results...); });
}

// Two addresses name the same host when they are the same literal (family and bytes), or the
// same text when either is not a literal.
bool sameAddress(const std::string& a, const std::string& b) {
  IPAddress ba, bb;
  // Comparing parsed values lets different spellings of one address match: "::1" and
  // "0:0:0:0:0:0:0:1" differ as text. Host names fail to parse and fall through to the text
  // comparison.
  if (IPAddress::fromString(a, ba) && IPAddress::fromString(b, bb)) return ba == bb;
  return a == b;
}

// A raw (r || s) ECDSA-SHA256 signature of `message`; empty when signing fails.
Bytes signRaw(const crypto::P256Keypair& key, const Bytes& message) {
  // A device without attestation material in its fixture has no key, so its attestation and CSR
  // answers carry an empty signature.
  if (!key.isInitialized()) return {};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t length = 0;
  Bytes der;
  // The call with a null buffer only asks for the maximum size. A DER signature is often shorter,
  // because its two integers vary in length, so `der` is cut to the true length after the second
  // call. A failure leaves `der` empty, which the parser below rejects.
  if (ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key.evpKey()) == 1 &&
      EVP_DigestSign(ctx, nullptr, &length, message.data(), message.size()) == 1) {
    der.resize(length);
    if (EVP_DigestSign(ctx, der.data(), &length, message.data(), message.size()) != 1) length = 0;
    der.resize(length);
  }
  EVP_MD_CTX_free(ctx);
  // d2i_ECDSA_SIG advances the pointer it is given, so it gets a separate one.
  const unsigned char* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  if (sig == nullptr) return {};
  Bytes raw(64);
  // DER drops leading zero bytes, so both numbers are padded to 32 bytes. A 31-byte r gets one
  // zero in front, and s still starts at offset 32.
  BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw.data(), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw.data() + 32, 32);
  ECDSA_SIG_free(sig);
  return raw;
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

bool matchesDiscriminator(const SimulatedDevice& device, const setup::SetupPayload& payload) {
  // The short form is the top 4 of the 12 bits: 3840 (0xF00) >> 8 is 15, so a short discriminator
  // of 15 matches every device from 3840 to 4095.
  return payload.shortDiscriminator ? (device.discriminator >> 8) == payload.discriminator
                                    : device.discriminator == payload.discriminator;
}

}  // namespace

Error SimulatedDeviceNetwork::loadFixtureFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) {
    MATTER_LOG_ERROR(kModule, "Device fixture %s cannot be read", path.c_str());
    return Error(errors::kOpenFileFailed);
  }
  std::stringstream text;
  text << file.rdbuf();
  // On failure devices_ keeps what it held. On success the old devices are destroyed, and sessions
  // and subscriptions hold raw pointers to them, so the fixture has to be loaded before any of
  // those are opened.
  Error e = loadSimulatedDevices(text.str(), devices_);
  if (e.ok()) {
    MATTER_LOG_PROGRESS(kModule, "Simulated device network: %zu device%s from %s", devices_.size(),
                        devices_.size() == 1 ? "" : "s", path.c_str());
  }
  return e;
}

SimulatedDevice* SimulatedDeviceNetwork::device(const std::string& name) const {
  for (const auto& d : devices_) {
    if (d->name == name) return d.get();
  }
  return nullptr;
}

// Null for a handle that was not issued or is already closed; the commissioning calls answer
// kIncorrectState for it.
SimulatedDevice* SimulatedDeviceNetwork::sessionDevice(CommissioneeHandle session) const {
  auto it = sessions_.find(session);
  return it == sessions_.end() ? nullptr : it->second.device;
}

// Goes by node id alone and ignores the fabric, so if two devices share a node id the first in
// fixture order is used.
SimulatedDevice* SimulatedDeviceNetwork::operationalDevice(NodeId nodeId) const {
  for (const auto& d : devices_) {
    if (d->fabricOf(nodeId) != nullptr) return d.get();
  }
  return nullptr;
}

void SimulatedDeviceNetwork::findCommissionee(const setup::SetupPayload& payload, DiscoveryType type,
                                              Completion<PeerAddress> done) {
  for (const auto& d : devices_) {
    // Mode 0 means the commissioning window is closed. commissioningComplete sets it, so a
    // commissioned device is no longer found here.
    if (d->commissioningMode == 0 || !matchesDiscriminator(*d, payload)) continue;
    const bool onNetwork = d->transport == SimulatedDevice::Transport::kOnNetwork;
    if (!onNetwork && type == DiscoveryType::kNetworkOnly) continue;
    PeerAddress peer;
    if (onNetwork && !d->addresses.empty()) {
      peer.transport = TransportType::kUdp;
      peer.ip = d->addresses.front();
      peer.port = d->port;
      peer.interface = d->interface;
    } else {
      // Without an address, the peer carries the payload's discriminator in the same short or long
      // form, and establishPase repeats the match with it.
      peer.transport = TransportType::kBle;
      peer.discriminator = payload.discriminator;
      peer.shortDiscriminator = payload.shortDiscriminator;
    }
    // The first match in fixture order ends the search, so later devices with the same
    // discriminator are not offered.
    return answer(done, Error(), peer);
  }
  MATTER_LOG_ERROR(kModule, "No commissionable device with %sdiscriminator %u among the %zu simulated devices",
                   payload.shortDiscriminator ? "short " : "", static_cast<unsigned>(payload.discriminator),
                   devices_.size());
  answer(done, Error(errors::kNotFound), PeerAddress{});
}

void SimulatedDeviceNetwork::startCommissionableDiscovery(uint8_t,
                                                          std::function<void(const CommissionableNode&)> found) {
  // Each posted task remembers the generation it belongs to. Stopping or starting again raises the
  // counter, so with tasks posted under 1 and the counter now at 2, the remaining ones drop their
  // node instead of calling an outdated callback.
  const uint64_t generation = ++discoveryGeneration_;
  for (const auto& d : devices_) {
    // Only devices already on the network are announced. The commissioning mode is passed along in
    // the node and not filtered, so devices with mode 0 are reported too.
    if (d->transport != SimulatedDevice::Transport::kOnNetwork) continue;
    CommissionableNode node{d->addresses, d->port, d->interface, d->discriminator,
                            d->vendorId,  d->productId, d->commissioningMode};
    system::scheduleLambda([this, generation, found, node] {
      if (generation == discoveryGeneration_) found(node);
    });
  }
}

void SimulatedDeviceNetwork::stopCommissionableDiscovery() { ++discoveryGeneration_; }

void SimulatedDeviceNetwork::establishPase(const PeerAddress& peer, uint32_t pin,
                                           Completion<CommissioneeHandle, Bytes> done) {
  SimulatedDevice* target = nullptr;
  for (const auto& d : devices_) {
    if (d->commissioningMode == 0) continue;
    // A BLE peer is matched by discriminator and only against devices that are not on-network. Any
    // other peer is matched by address, where port 0 accepts whatever port the device has.
    if (peer.transport == TransportType::kBle) {
      const bool match = peer.shortDiscriminator ? (d->discriminator >> 8) == peer.discriminator
                                                 : d->discriminator == peer.discriminator;
      if (match && d->transport != SimulatedDevice::Transport::kOnNetwork) target = d.get();
    } else {
      for (const auto& address : d->addresses) {
        if (sameAddress(address, peer.ip) && (peer.port == 0 || peer.port == d->port)) target = d.get();
      }
    }
    if (target != nullptr) break;
  }
  if (target == nullptr) return answer(done, Error(errors::kNotFound), CommissioneeHandle{0}, Bytes{});
  // Journaled before the PIN is compared, so an attempt with a wrong PIN leaves a trace as well,
  // and an injected error takes precedence over the timeout.
  Error injected = target->receive("PASE");
  if (!injected.ok()) return answer(done, injected, CommissioneeHandle{0}, Bytes{});
  // A wrong PIN makes the device drop the handshake; the controller sees it time out.
  if (pin != target->setupPin) return answer(done, Error(errors::kTimeout), CommissioneeHandle{0}, Bytes{});
  // The random challenge is both kept with the session and returned to the controller.
  // requestAttestation and requestCsr append it to what they sign, which ties those signatures to
  // this session.
  Bytes challenge(16);
  crypto::drbgGetBytes(challenge);
  const CommissioneeHandle handle = nextSession_++;
  sessions_[handle] = {target, challenge, 0};
  answer(done, Error(), handle, challenge);
}

void SimulatedDeviceNetwork::readCommissioningInfo(CommissioneeHandle session, Completion<CommissioningInfo> done) {
  SimulatedDevice* d = sessionDevice(session);
  if (d == nullptr) return answer(done, Error(errors::kIncorrectState), CommissioningInfo{});
  CommissioningInfo info;
  // At most one network entry is assigned, chosen by the device's transport; a kBle device gets
  // none.
  switch (d->transport) {
    case SimulatedDevice::Transport::kWiFi: info.wifi = {0, 30}; break;
    case SimulatedDevice::Transport::kThread: info.thread = {0, 30}; break;
    case SimulatedDevice::Transport::kOnNetwork: info.ethernet = {0, 0}; break;
    case SimulatedDevice::Transport::kBle: break;
  }
  info.vendorId = d->vendorId;
  info.productId = d->productId;
  info.icd = d->icd;
  // Lists uncommitted fabrics as well as committed ones.
  for (const auto& fabric : d->fabrics) info.fabrics.push_back({fabric.rootPublicKey, fabric.fabricId, fabric.nodeId});
  answer(done, d->receive("ReadCommissioningInfo"), info);
}

void SimulatedDeviceNetwork::armFailSafe(CommissioneeHandle session, uint16_t seconds, Completion<> done) {
  SimulatedDevice* d = sessionDevice(session);
  if (d == nullptr) return answer(done, Error(errors::kIncorrectState));
  // The duration becomes part of the step name, for example "ArmFailSafe 60", and is not timed.
  // The fail-safe is only a flag: commissioningComplete clears it, and closeSession treats it as
  // expired if it is still set.
  Error e = d->receive("ArmFailSafe " + std::to_string(seconds));
  if (e.ok()) d->failSafeArmed = true;
  answer(done, e);
}

void SimulatedDeviceNetwork::requestAttestation(CommissioneeHandle session, const Bytes& nonce,
                                                Completion<AttestationResponse> done) {
  SimulatedDevice* d = sessionDevice(session);
  if (d == nullptr) return answer(done, Error(errors::kIncorrectState), AttestationResponse{});
  AttestationResponse response;
  response.dac = d->dac;
  response.pai = d->pai;
  credentials::AttestationElements elements;
  elements.certificationDeclaration = d->certificationDeclaration;
  elements.attestationNonce = nonce;
  // The elements are encoded before the step is journaled, so an encoding error is answered
  // without an "AttestationRequest" entry.
  if (Error e = credentials::encodeAttestationElements(elements, response.attestationElements); !e.ok()) {
    return answer(done, e, AttestationResponse{});
  }
  // The signature covers the encoded elements followed by the session's challenge, not the
  // elements alone. sessionDevice has already found this session, so operator[] does not insert a
  // new one.
  response.attestationSignature = signRaw(d->dacKey, concat(response.attestationElements, sessions_[session].challenge));
  answer(done, d->receive("AttestationRequest"), response);
}

void SimulatedDeviceNetwork::requestCsr(CommissioneeHandle session, const Bytes& nonce, Completion<CsrResponse> done) {
  SimulatedDevice* d = sessionDevice(session);
  if (d == nullptr) return answer(done, Error(errors::kIncorrectState), CsrResponse{});
  Error e = d->receive("CSRRequest");
  Bytes csr;
  // addOperationalCredentials compares the NOC's public key with this key, so a CSR has to be
  // requested first. Each step runs only if the one before it succeeded, which leaves the first
  // failure in `e`.
  if (e.ok()) e = d->operationalKey.initialize();
  if (e.ok()) e = d->operationalKey.newCertificateSigningRequest(csr);
  CsrResponse response;
  if (e.ok()) e = credentials::encodeNocsrElements(csr, nonce, response.nocsrElements);
  response.attestationSignature = signRaw(d->dacKey, concat(response.nocsrElements, sessions_[session].challenge));
  answer(done, e, response);
}

void SimulatedDeviceNetwork::scanNetworks(CommissioneeHandle session, bool thread, Completion<ScanResponse> done) {
  SimulatedDevice* d = sessionDevice(session);
  if (d == nullptr) return answer(done, Error(errors::kIncorrectState), ScanResponse{});
  Error e = d->receive(thread ? "ScanNetworks thread" : "ScanNetworks wifi");
  // An error injected for the step wins over the fixture's scan error. `thread` only selects the
  // step name; the answer holds the whole scan response, with whichever lists the fixture gave.
  if (e.ok() && d->scanError != 0) e = Error(d->scanError);
  answer(done, e, d->scanResponse);
}

void SimulatedDeviceNetwork::addOperationalCredentials(CommissioneeHandle session,
                                                       const OperationalCredentials& credentials,
                                                       Completion<uint8_t> done) {
  SimulatedDevice* d = sessionDevice(session);
  if (d == nullptr) return answer(done, Error(errors::kIncorrectState), uint8_t{0});
  // The two steps are journaled separately so that a fixture can fail either one. If the root
  // certificate step fails, "AddNOC" does not appear in the journal.
  if (Error e = d->receive("AddTrustedRootCertificate"); !e.ok()) return answer(done, e, uint8_t{0});
  if (Error e = d->receive("AddNOC"); !e.ok()) return answer(done, e, uint8_t{0});
  // The device checks the chain and that the NOC carries the key of its CSR.
  const Bytes& issuer = credentials.icac.empty() ? credentials.rcac : credentials.icac;
  crypto::P256PublicKey nocKey{}, rootKey{};
  crypto::MatterDistinguishedName subject;
  // The order matters: the keys are compared only after they were extracted, and the node and
  // fabric ids are confirmed present here because they are dereferenced below. One failed check
  // skips the rest and gives kCertificateNotTrusted.
  const bool valid = crypto::isSignedBy(credentials.noc, issuer) &&
                     (credentials.icac.empty() || crypto::isSignedBy(credentials.icac, credentials.rcac)) &&
                     crypto::extractPublicKey(credentials.noc, nocKey).ok() &&
                     nocKey == d->operationalKey.pubkey() && crypto::extractPublicKey(credentials.rcac, rootKey).ok() &&
                     crypto::extractSubjectDN(credentials.noc, subject).ok() && subject.nodeId && subject.fabricId;
  if (!valid) return answer(done, Error(errors::kCertificateNotTrusted), uint8_t{0});
  SimulatedDevice::Fabric fabric;
  fabric.index = static_cast<uint8_t>(d->fabrics.size() + 1);
  fabric.rcac = credentials.rcac;
  fabric.icac = credentials.icac;
  fabric.noc = credentials.noc;
  fabric.rootPublicKey.assign(rootKey.begin(), rootKey.end());
  fabric.fabricId = *subject.fabricId;
  fabric.nodeId = *subject.nodeId;
  // The fabric goes in with `committed` false. Unless commissioningComplete sets it, closing the
  // session with the fail-safe armed removes the fabric again.
  d->fabrics.push_back(fabric);
  answer(done, Error(), fabric.index);
}

void SimulatedDeviceNetwork::registerIcdClient(CommissioneeHandle session, const IcdRegistration& registration,
                                               Completion<uint32_t> done) {
  SimulatedDevice* d = sessionDevice(session);
  if (d == nullptr) return answer(done, Error(errors::kIncorrectState), uint32_t{0});
  Error e = d->receive("RegisterClient");
  if (e.ok()) d->icdClients.push_back(registration);
  // The counter comes from the fixture and is not advanced by a registration.
  answer(done, e, d->icdCounter);
}

void SimulatedDeviceNetwork::addWiFiNetwork(CommissioneeHandle session, const Bytes& ssid, const Bytes& credentials,
                                            Completion<> done) {
  SimulatedDevice* d = sessionDevice(session);
  if (d == nullptr) return answer(done, Error(errors::kIncorrectState));
  // The SSID is part of the step name, so an injected failure has to name the network, as in
  // "AddOrUpdateWiFiNetwork home".
  Error e = d->receive("AddOrUpdateWiFiNetwork " + std::string(ssid.begin(), ssid.end()));
  if (e.ok()) {
    d->wifiSsid = ssid;
    d->wifiCredentials = credentials;
  }
  answer(done, e);
}

void SimulatedDeviceNetwork::addThreadNetwork(CommissioneeHandle session, const Bytes& dataset, Completion<> done) {
  SimulatedDevice* d = sessionDevice(session);
  if (d == nullptr) return answer(done, Error(errors::kIncorrectState));
  Error e = d->receive("AddOrUpdateThreadNetwork");
  if (e.ok()) d->threadDataset = dataset;
  answer(done, e);
}

void SimulatedDeviceNetwork::connectNetwork(CommissioneeHandle session, Completion<> done) {
  SimulatedDevice* d = sessionDevice(session);
  if (d == nullptr) return answer(done, Error(errors::kIncorrectState));
  Error e = d->receive("ConnectNetwork");
  // Only the flag changes; the stored credentials or dataset are not consulted.
  if (e.ok()) d->networkConnected = true;
  answer(done, e);
}

void SimulatedDeviceNetwork::closeSession(CommissioneeHandle session) {
  // The device is looked up before the session is erased, since the rollback below still needs it.
  SimulatedDevice* d = sessionDevice(session);
  sessions_.erase(session);
  // After a successful commissioningComplete the fail-safe is disarmed, so closing the session
  // then only forgets the handle.
  if (d == nullptr || !d->failSafeArmed) return;
  // The fail-safe expires: what this commissioning added is undone.
  d->receive("FailSafeExpired");
  d->failSafeArmed = false;
  // Committed fabrics survive, including one the fixture declared as operational.
  std::erase_if(d->fabrics, [](const SimulatedDevice::Fabric& f) { return !f.committed; });
  d->wifiSsid.clear();
  d->wifiCredentials.clear();
  d->threadDataset.clear();
  d->networkConnected = false;
}

void SimulatedDeviceNetwork::establishCase(const ScopedNodeId& peer, const Bytes& rootPublicKey, Completion<> done) {
  for (const auto& d : devices_) {
    SimulatedDevice::Fabric* fabric = d->fabricOf(peer.nodeId);
    // Node id and root key must both match, so a device with the same node id under another root
    // is skipped and the search goes on.
    if (fabric == nullptr || fabric->rootPublicKey != rootPublicKey) continue;
    // A known device that is gone looks like a timeout, while a peer that no device matches gives
    // kAddressNotFound.
    if (!d->reachable) return answer(done, Error(errors::kTimeout));
    // Stored before the "CASE" step is journaled, so the index is updated even when that step has
    // an injected failure.
    fabric->controllerFabricIndex = peer.fabricIndex;
    return answer(done, d->receive("CASE"));
  }
  answer(done, Error(errors::kAddressNotFound));
}

void SimulatedDeviceNetwork::commissioningComplete(const ScopedNodeId& peer, Completion<> done) {
  Error e;
  SimulatedDevice* d = answeringDevice(peer.nodeId, e);
  if (d == nullptr) return answer(done, e);
  e = d->receive("CommissioningComplete");
  if (e.ok()) {
    // fabricOf cannot return null here, because answeringDevice found this device by the same node
    // id.
    d->fabricOf(peer.nodeId)->committed = true;
    d->failSafeArmed = false;
    d->commissioningMode = 0;  // the commissioning window closes
  }
  answer(done, e);
}

void SimulatedDeviceNetwork::removeFabric(const ScopedNodeId& peer, Completion<> done) {
  Error e;
  SimulatedDevice* d = answeringDevice(peer.nodeId, e);
  if (d == nullptr) return answer(done, e);
  e = d->receive("RemoveFabric");
  // Once the fabric is gone this device no longer answers to the node id, so a repeated removal
  // gives kAddressNotFound unless another device holds the same id.
  if (e.ok()) std::erase_if(d->fabrics, [&](const SimulatedDevice::Fabric& f) { return f.nodeId == peer.nodeId; });
  answer(done, e);
}

// A null result means `error` says why: kAddressNotFound for an unknown node, kTimeout for an
// unreachable one. On success `error` is left as it was, so callers pass in a fresh one.
SimulatedDevice* SimulatedDeviceNetwork::answeringDevice(NodeId nodeId, Error& error) const {
  SimulatedDevice* d = operationalDevice(nodeId);
  if (d == nullptr) {
    error = Error(errors::kAddressNotFound);
  } else if (!d->reachable) {
    error = Error(errors::kTimeout);
    return nullptr;
  }
  return d;
}

void SimulatedDeviceNetwork::invoke(const ScopedNodeId& peer, const CommandPath& path, const Bytes&,
                                    std::optional<uint16_t> timedTimeoutMs, Completion<uint32_t, Bytes> done) {
  Error e;
  SimulatedDevice* d = answeringDevice(peer.nodeId, e);
  if (d == nullptr) return answer(done, e, uint32_t{0}, Bytes{});
  // A timed command takes two exchanges, and when the first fails the command itself is neither
  // journaled nor run.
  if (timedTimeoutMs) {
    if (e = d->receive("TimedRequest"); !e.ok()) return answer(done, e, uint32_t{0}, Bytes{});
  }
  // The ids are written in decimal, so command 2 of cluster 6 on endpoint 1 is journaled as
  // "Invoke 1/6/2".
  e = d->receive("Invoke " + std::to_string(path.endpoint) + "/" + std::to_string(path.cluster) + "/" +
                 std::to_string(path.command));
  for (const auto& c : d->commands) {
    if (c.path.endpoint == path.endpoint && c.path.cluster == path.cluster && c.path.command == path.command) {
      if (c.needsTimedInteraction && !timedTimeoutMs) return answer(done, e, kNeedsTimedInteraction, Bytes{});
      // The state changes only if no error was injected and the fixture gives the command status
      // 0. A command that is set to fail leaves the attribute alone.
      if (e.ok() && c.status == 0) applySwitch(d, c);
      return answer(done, e, c.status, c.response);
    }
  }
  // Reached only when the fixture lists no such command, so an entry under "commands" overrides
  // the built-in handling of the announcement.
  if (e.ok() && isOtaAnnouncement(*d, path)) return announceOtaProvider(d, done);
  answer(done, e, kUnsupportedCommand, Bytes{});
}

bool SimulatedDeviceNetwork::isOtaAnnouncement(const SimulatedDevice& device, const CommandPath& path) {
  constexpr uint32_t kOtaRequestorCluster = 0x2A, kAnnounceOtaProvider = 0x00;
  return device.hasOtaRequestor && path.endpoint == device.otaRequestorEndpoint &&
         path.cluster == kOtaRequestorCluster && path.command == kAnnounceOtaProvider;
}

void SimulatedDeviceNetwork::announceOtaProvider(SimulatedDevice* device, Completion<uint32_t, Bytes> done) {
  // A requestor told of a provider queries it; here at once, after the announcement's answer.
  answer(done, Error(), uint32_t{0}, Bytes{});
  std::weak_ptr<SimulatedDeviceNetwork*> weak = self_;
  // Posted after the answer. The task keeps the device's name rather than its pointer, and
  // triggerOtaQuery looks it up again, so a device that has gone by then leads to a logged error.
  system::scheduleLambda([weak, name = device->name] {
    auto self = weak.lock();
    if (self) (*self)->queryForOtaImage(name);
  });
}

void SimulatedDeviceNetwork::applySwitch(SimulatedDevice* device, const SimulatedDevice::Command& command) {
  using Switch = SimulatedDevice::Command::Switch;
  if (command.switches == Switch::kNone) return;
  constexpr uint8_t kFalse = 0x08, kTrue = 0x09;  // anonymous TLV booleans
  const AttributePath path{command.path.endpoint, command.path.cluster, 0};
  const SimulatedDevice::Attribute* now = device->attributeAt(path);
  // Anything but the single true byte counts as off, and so does a missing attribute. A toggle on
  // a missing attribute therefore switches it on.
  const bool wasOn = now != nullptr && now->tlv == Bytes{kTrue};
  const bool on = command.switches == Switch::kOn || (command.switches == Switch::kToggle && !wasOn);
  // Stores only a change or a first value. "on" for a device that is already on sends no report,
  // while "off" with no attribute yet creates it as false.
  if (now == nullptr || wasOn != on) storeAttribute(device, path, Bytes{on ? kTrue : kFalse});
}

void SimulatedDeviceNetwork::storeAttribute(SimulatedDevice* device, const AttributePath& path, const Bytes& tlv) {
  if (SimulatedDevice::Attribute* a = device->attributeAt(path)) {
    a->tlv = tlv;
  } else {
    device->attributes.push_back({path, tlv});
  }
  // An unreachable device still takes the new value but reports nothing.
  if (device->reachable) reportChange(device, path, tlv);
}

std::vector<AttributeReport> SimulatedDeviceNetwork::reportsOf(const SimulatedDevice& device,
                                                              const std::vector<AttributePath>& paths) {
  std::vector<AttributeReport> reports;
  for (const auto& path : paths) {
    const bool wildcard = path.endpoint == app::kWildcardEndpoint || path.cluster == app::kWildcardId ||
                          path.attribute == app::kWildcardId;
    bool found = false;
    for (const auto& a : device.attributes) {
      if (!app::pathCovers(path, a.path)) continue;
      reports.push_back({a.path, a.tlv, 0});
      found = true;
    }
    // A concrete path that matches nothing gets a report with an error status, while a wildcard
    // that matches nothing adds no entry. Paths are handled one by one, so an attribute covered by
    // two of them appears twice.
    if (!found && !wildcard) reports.push_back({path, {}, kUnsupportedAttribute});
  }
  return reports;
}

void SimulatedDeviceNetwork::readAttributes(const ScopedNodeId& peer, const std::vector<AttributePath>& paths,
                                            Completion<std::vector<AttributeReport>> done) {
  Error e;
  SimulatedDevice* d = answeringDevice(peer.nodeId, e);
  if (d == nullptr) return answer(done, e, std::vector<AttributeReport>{});
  e = d->receive("Read");
  answer(done, e, reportsOf(*d, paths));
}

void SimulatedDeviceNetwork::readEvents(const ScopedNodeId& peer, uint64_t minEventNumber,
                                        Completion<std::vector<EventReport>> done) {
  Error e;
  SimulatedDevice* d = answeringDevice(peer.nodeId, e);
  if (d == nullptr) return answer(done, e, std::vector<EventReport>{});
  std::vector<EventReport> events;
  for (const auto& event : d->events) {
    // The bound is inclusive: a minimum of 5 returns event 5 and later ones, and 0 returns them
    // all.
    if (event.eventNumber >= minEventNumber) events.push_back(event);
  }
  answer(done, d->receive("ReadEvents"), events);
}

void SimulatedDeviceNetwork::writeAttribute(const ScopedNodeId& peer, const AttributePath& path, const Bytes& value,
                                            Completion<uint32_t> done) {
  Error e;
  SimulatedDevice* d = answeringDevice(peer.nodeId, e);
  if (d == nullptr) return answer(done, e, uint32_t{0});
  e = d->receive("Write " + std::to_string(path.endpoint) + "/" + std::to_string(path.cluster) + "/" +
                 std::to_string(path.attribute));
  if (!e.ok()) return answer(done, e, uint32_t{0});
  // Only an existing attribute can be written; another path gives kUnsupportedAttribute and
  // creates nothing, unlike storeAttribute.
  if (SimulatedDevice::Attribute* a = d->attributeAt(path)) {
    a->tlv = value;
    // Reported even when the new value equals the old one, since nothing compares them.
    reportChange(d, path, value);
    return answer(done, e, uint32_t{0});
  }
  answer(done, e, kUnsupportedAttribute);
}

// Subscriptions ----------------------------------------------------------------------------------

SimulatedDeviceNetwork::Subscription::~Subscription() { system::PlatformMgr().cancelTimer(sendKeepAlive, this); }

void SimulatedDeviceNetwork::sendKeepAlive(void* context) {
  auto* subscription = static_cast<Subscription*>(context);
  // The timer is set again before the observer is called, because the observer may cancel this
  // subscription from inside the report. Its destructor then cancels the new timer; setting the
  // timer afterwards would touch a freed object.
  system::PlatformMgr().startTimer(system::Milliseconds(uint64_t{subscription->maxInterval} * 1000), sendKeepAlive,
                                   context);
  // Empty lists make this a keep-alive. The subscription may no longer exist when the call
  // returns, so nothing may use it after this.
  subscription->observer->onSubscriptionReport(subscription->id, {}, {});
}

void SimulatedDeviceNetwork::subscribe(const ScopedNodeId& peer, const SubscribeRequest& request,
                                       SubscriptionObserver* observer, Completion<app::SubscriptionId, uint16_t> done) {
  Error e;
  SimulatedDevice* d = answeringDevice(peer.nodeId, e);
  if (d == nullptr) return answer(done, e, app::SubscriptionId{0}, uint16_t{0});
  if (e = d->receive("Subscribe"); !e.ok()) return answer(done, e, app::SubscriptionId{0}, uint16_t{0});
  // Drops all subscriptions to this device, whichever observer they belong to.
  if (!request.keepSubscriptions) {
    std::erase_if(subscriptions_, [&](const auto& entry) { return entry.second->device == d; });
  }
  auto subscription = std::make_unique<Subscription>();
  subscription->id = nextSubscription_++;
  subscription->device = d;
  subscription->request = request;
  subscription->observer = observer;
  // The device's own interval is used if it has one, otherwise the ceiling asked for, but not less
  // than the floor. With a device value of 0, a ceiling of 60 and a floor of 5 the result is 60;
  // with a device value of 3 it is raised to 5.
  subscription->maxInterval = std::max<uint16_t>(d->maxInterval != 0 ? d->maxInterval : request.maxIntervalCeiling,
                                                  request.minIntervalFloor);
  // An interval of 0 would make the keep-alive timer re-arm itself with no delay, so one second is
  // the least.
  if (subscription->maxInterval == 0) subscription->maxInterval = 1;
  std::vector<EventReport> events;
  for (const auto& event : d->events) {
    if (event.eventNumber < request.minEventNumber) continue;
    for (const auto& path : request.eventPaths) {
      if (app::pathCovers(path, {event.endpoint, event.cluster, event.event})) {
        events.push_back(event);
        // Stops at the first path that covers the event, so overlapping paths do not report it
        // twice.
        break;
      }
    }
  }
  const app::SubscriptionId id = subscription->id;
  const uint16_t maxInterval = subscription->maxInterval;
  // This is a snapshot of the values now. The subscription enters the map in this same call, so a
  // change made before the task runs gets a report of its own.
  const std::vector<AttributeReport> priming = reportsOf(*d, request.attributePaths);
  // The map owns the object, so `raw` is valid only while `id` is still in it. The task tests for
  // that before each use.
  Subscription* raw = subscription.get();
  subscriptions_[id] = std::move(subscription);
  // The priming report, then the answer that establishes the subscription, then keep-alives.
  std::weak_ptr<SimulatedDeviceNetwork*> weak = self_;
  system::scheduleLambda([weak, id, raw, priming, events, done, maxInterval] {
    auto self = weak.lock();
    if (!self) return;
    auto& subscriptions_ = (*self)->subscriptions_;
    if (!subscriptions_.contains(id)) return;
    raw->observer->onSubscriptionReport(id, priming, events);
    // The observer may have cancelled during the priming report, which destroys `raw`. In that
    // case neither the keep-alive timer nor the completion follows.
    if (!subscriptions_.contains(id)) return;
    system::PlatformMgr().startTimer(system::Milliseconds(uint64_t{maxInterval} * 1000), sendKeepAlive, raw);
    done(Error(), id, maxInterval);
  });
}

// Erasing runs the destructor, which cancels the keep-alive timer. Reports already posted find no
// such id and do nothing.
void SimulatedDeviceNetwork::cancelSubscription(app::SubscriptionId id) { subscriptions_.erase(id); }

void SimulatedDeviceNetwork::cancelSubscriptionsOf(SubscriptionObserver* observer) {
  // Subscriptions hold the observer as a raw pointer, so an observer has to be removed here before
  // it is destroyed.
  std::erase_if(subscriptions_, [&](const auto& entry) { return entry.second->observer == observer; });
}

void SimulatedDeviceNetwork::endSubscriptionsOf(const SimulatedDevice* device) {
  // The observers are not told; from their side the reports simply stop.
  std::erase_if(subscriptions_, [&](const auto& entry) { return entry.second->device == device; });
}

void SimulatedDeviceNetwork::reportChange(const SimulatedDevice* device, const AttributePath& path, const Bytes& tlv) {
  for (const auto& [id, subscription] : subscriptions_) {
    if (subscription->device != device) continue;
    // One covering path is enough, so a subscription gets a single report for a change however
    // many of its paths match.
    const bool covered = std::any_of(subscription->request.attributePaths.begin(), subscription->request.attributePaths.end(),
                                     [&](const AttributePath& wanted) { return app::pathCovers(wanted, path); });
    if (!covered) continue;
    const std::vector<AttributeReport> report = {{path, tlv, 0}};
    const app::SubscriptionId subscriptionId = id;
    std::weak_ptr<SimulatedDeviceNetwork*> weak = self_;
    // The observer is called from a task and not inside this loop, because it may cancel
    // subscriptions and so change the map being iterated. The value is copied at the time of the
    // change, so two quick changes give two reports, each with its own value.
    system::scheduleLambda([weak, subscriptionId, report] {
      auto self = weak.lock();
      if (!self) return;
      auto& subscriptions = (*self)->subscriptions_;
      auto it = subscriptions.find(subscriptionId);
      if (it != subscriptions.end()) it->second->observer->onSubscriptionReport(subscriptionId, report, {});
    });
  }
}

Error SimulatedDeviceNetwork::setReachable(const std::string& name, bool reachable) {
  SimulatedDevice* d = device(name);
  if (d == nullptr) return Error(errors::kNotFound);
  d->reachable = reachable;
  // The subscriptions end for good: making the device reachable again does not restore them, and
  // the controller has to subscribe anew.
  if (!reachable) endSubscriptionsOf(d);
  return Error();
}

Error SimulatedDeviceNetwork::setAttribute(const std::string& name, const AttributePath& path, const Bytes& tlv) {
  SimulatedDevice* d = device(name);
  if (d == nullptr) return Error(errors::kNotFound);
  storeAttribute(d, path, tlv);
  return Error();
}

Error SimulatedDeviceNetwork::checkIn(const std::string& name, uint32_t counter) {
  SimulatedDevice* d = device(name);
  if (d == nullptr) return Error(errors::kNotFound);
  // A check-in needs a fabric to name as the sender and a receiver to deliver it to.
  if (d->fabrics.empty() || !checkInReceiver_) return Error(errors::kIncorrectState);
  // Only journals the step; an injected failure does not hold the check-in back. The counter is
  // the caller's, and the device's own icdCounter is not changed.
  d->receive("CheckIn " + std::to_string(counter));
  const ScopedNodeId peer{d->fabrics.front().nodeId, d->fabrics.front().index};
  std::weak_ptr<SimulatedDeviceNetwork*> weak = self_;
  system::scheduleLambda([weak, peer, counter] {
    // The receiver is tested again because it may have been cleared between posting and running.
    if (auto self = weak.lock(); self && (*self)->checkInReceiver_) (*self)->checkInReceiver_(peer, counter);
  });
  return Error();
}

// Operational discovery ----------------------------------------------------------------------------

void SimulatedDeviceNetwork::lookupNode(uint64_t compressedFabricId, NodeId nodeId, std::chrono::milliseconds,
                                        std::chrono::milliseconds, Completion<NodeLookupResult> done) {
  for (const auto& d : devices_) {
    const SimulatedDevice::Fabric* fabric = d->fabricOf(nodeId);
    // An unreachable device does not advertise, so it counts as not found here, whereas
    // establishCase reports a timeout for it.
    if (fabric == nullptr || !d->reachable || d->addresses.empty()) continue;
    crypto::P256PublicKey root{};
    // The key is copied into a fixed-size array below, so a key of any other length, such as the
    // empty one of a fixture's operational fabric, is skipped.
    if (fabric->rootPublicKey.size() != root.size()) continue;
    std::copy(fabric->rootPublicKey.begin(), fabric->rootPublicKey.end(), root.begin());
    uint64_t compressed = 0;
    // The id is derived from the root key and the fabric id, so a device with the right node id on
    // another fabric does not match and the search continues.
    if (!crypto::generateCompressedFabricId(root, fabric->fabricId, compressed).ok() || compressed != compressedFabricId) {
      continue;
    }
    // Starts from the fixture's MRP and TCP values; the address list is then rebuilt from the
    // device, each entry with its port and interface.
    NodeLookupResult result = d->lookup;
    result.addresses.clear();
    for (const auto& ip : d->addresses) result.addresses.push_back({TransportType::kUdp, ip, d->port, d->interface});
    return answer(done, Error(), result);
  }
  answer(done, Error(errors::kNotFound), NodeLookupResult{});
}

Error SimulatedDeviceNetwork::sessionAddress(const ScopedNodeId& peer, PeerAddress& out) const {
  // Uses operationalDevice and not answeringDevice, so the address of an unreachable device is
  // still returned.
  const SimulatedDevice* d = operationalDevice(peer.nodeId);
  if (d == nullptr || d->addresses.empty()) return Error(errors::kNotFound);
  out = {TransportType::kUdp, d->addresses.front(), d->port, d->interface};
  return Error();
}

Error SimulatedDeviceNetwork::triggerOtaQuery(const std::string& name) {
  SimulatedDevice* d = device(name);
  // An unknown name, a device without a requestor or a fabric, and a missing handler all give the
  // same kIncorrectState.
  if (d == nullptr || !d->hasOtaRequestor || d->fabrics.empty() || incoming_ == nullptr) {
    return Error(errors::kIncorrectState);
  }
  startOtaQuery(*d, *incoming_);
  return Error();
}

void SimulatedDeviceNetwork::setIncomingInteractionHandler(IncomingInteractionHandler* handler) {
  incoming_ = handler;
  // Each timer holds a raw pointer to its pending entry, so the timers are cancelled before the
  // entries are destroyed.
  for (const auto& pending : pendingOtaQueries_) system::PlatformMgr().cancelTimer(onOtaQueryTimer, pending.get());
  pendingOtaQueries_.clear();
  if (handler == nullptr) return;
  // Only devices loaded by now get a timer, so the fixture has to be loaded before the handler is
  // set.
  for (const auto& d : devices_) {
    if (!d->hasOtaRequestor || !d->otaQueryAfterMs) continue;
    // Entries are held by unique_ptr because the timer keeps their address; stored directly, they
    // would move when the vector grows.
    pendingOtaQueries_.push_back(std::make_unique<PendingOtaQuery>(PendingOtaQuery{this, d->name}));
    system::PlatformMgr().startTimer(system::Milliseconds(*d->otaQueryAfterMs), onOtaQueryTimer,
                                     pendingOtaQueries_.back().get());
  }
}

void SimulatedDeviceNetwork::onOtaQueryTimer(void* context) {
  auto* pending = static_cast<PendingOtaQuery*>(context);
  pending->network->queryForOtaImage(pending->device);
}

void SimulatedDeviceNetwork::queryForOtaImage(const std::string& name) {
  // The callers are a timer and a posted task with nobody to return an error to, so a refusal is
  // logged.
  if (Error e = triggerOtaQuery(name); !e.ok()) {
    MATTER_LOG_ERROR(kModule, "%s cannot query for an OTA image: %s", name.c_str(), e.text().c_str());
  }
}

}  // namespace matter::network

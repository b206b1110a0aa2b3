#include "platform/matter/network/simulated/SimulatedDeviceNetwork.h"

#include <arpa/inet.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>

#include "platform/matter/core/Logging.h"
#include "platform/matter/credentials/CertificationDeclaration.h"
#include "platform/matter/credentials/NocsrElements.h"
#include "platform/matter/crypto/MatterCertificates.h"
#include "platform/matter/system/ScheduleLambda.h"

namespace matter::network {
namespace {

constexpr const char* kModule = "SimNet";
constexpr uint32_t kUnsupportedCommand = 0x81;
constexpr uint32_t kUnsupportedAttribute = 0x86;
constexpr uint32_t kOtaProviderCluster = 0x29;
constexpr uint32_t kQueryImageCommand = 0x00;

// Answers from a posted task, as a device on a network would.
template <typename... Results>
void answer(const Completion<Results...>& done, Error error, Results... results) {
  system::scheduleLambda([done, error, results...] { done(error, results...); });
}

// Two addresses name the same host when their binary forms are equal.
bool sameAddress(const std::string& a, const std::string& b) {
  unsigned char ba[16]{}, bb[16]{};
  for (int family : {AF_INET, AF_INET6}) {
    if (inet_pton(family, a.c_str(), ba) == 1 && inet_pton(family, b.c_str(), bb) == 1) return memcmp(ba, bb, 16) == 0;
  }
  return a == b;
}

// A raw (r || s) ECDSA-SHA256 signature of `message`; empty when signing fails.
Bytes signRaw(const crypto::P256Keypair& key, const Bytes& message) {
  if (!key.isInitialized()) return {};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t length = 0;
  Bytes der;
  if (ctx != nullptr && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key.evpKey()) == 1 &&
      EVP_DigestSign(ctx, nullptr, &length, message.data(), message.size()) == 1) {
    der.resize(length);
    if (EVP_DigestSign(ctx, der.data(), &length, message.data(), message.size()) != 1) length = 0;
    der.resize(length);
  }
  EVP_MD_CTX_free(ctx);
  const unsigned char* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  if (sig == nullptr) return {};
  Bytes raw(64);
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
  return loadSimulatedDevices(text.str(), devices_);
}

SimulatedDevice* SimulatedDeviceNetwork::device(const std::string& name) const {
  for (const auto& d : devices_) {
    if (d->name == name) return d.get();
  }
  return nullptr;
}

SimulatedDevice* SimulatedDeviceNetwork::sessionDevice(CommissioneeHandle session) const {
  auto it = sessions_.find(session);
  return it == sessions_.end() ? nullptr : it->second.device;
}

SimulatedDevice* SimulatedDeviceNetwork::operationalDevice(NodeId nodeId) const {
  for (const auto& d : devices_) {
    if (d->fabricOf(nodeId) != nullptr) return d.get();
  }
  return nullptr;
}

void SimulatedDeviceNetwork::findCommissionee(const setup::SetupPayload& payload, DiscoveryType type,
                                              Completion<PeerAddress> done) {
  for (const auto& d : devices_) {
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
      peer.transport = TransportType::kBle;
      peer.discriminator = payload.discriminator;
      peer.shortDiscriminator = payload.shortDiscriminator;
    }
    return answer(done, Error(), peer);
  }
  answer(done, Error(errors::kNotFound), PeerAddress{});
}

void SimulatedDeviceNetwork::startCommissionableDiscovery(uint8_t,
                                                          std::function<void(const CommissionableNode&)> found) {
  const uint64_t generation = ++discoveryGeneration_;
  for (const auto& d : devices_) {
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
  Error injected = target->receive("PASE");
  if (!injected.ok()) return answer(done, injected, CommissioneeHandle{0}, Bytes{});
  // A wrong PIN makes the device drop the handshake; the controller sees it time out.
  if (pin != target->setupPin) return answer(done, Error(errors::kTimeout), CommissioneeHandle{0}, Bytes{});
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
  switch (d->transport) {
    case SimulatedDevice::Transport::kWiFi: info.wifi = {0, 30}; break;
    case SimulatedDevice::Transport::kThread: info.thread = {0, 30}; break;
    case SimulatedDevice::Transport::kOnNetwork: info.ethernet = {0, 0}; break;
    case SimulatedDevice::Transport::kBle: break;
  }
  info.vendorId = d->vendorId;
  info.productId = d->productId;
  info.icd = d->icd;
  for (const auto& fabric : d->fabrics) info.fabrics.push_back({fabric.rootPublicKey, fabric.fabricId, fabric.nodeId});
  answer(done, d->receive("ReadCommissioningInfo"), info);
}

void SimulatedDeviceNetwork::armFailSafe(CommissioneeHandle session, uint16_t seconds, Completion<> done) {
  SimulatedDevice* d = sessionDevice(session);
  if (d == nullptr) return answer(done, Error(errors::kIncorrectState));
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
  if (Error e = credentials::encodeAttestationElements(elements, response.attestationElements); !e.ok()) {
    return answer(done, e, AttestationResponse{});
  }
  response.attestationSignature = signRaw(d->dacKey, concat(response.attestationElements, sessions_[session].challenge));
  answer(done, d->receive("AttestationRequest"), response);
}

void SimulatedDeviceNetwork::requestCsr(CommissioneeHandle session, const Bytes& nonce, Completion<CsrResponse> done) {
  SimulatedDevice* d = sessionDevice(session);
  if (d == nullptr) return answer(done, Error(errors::kIncorrectState), CsrResponse{});
  Error e = d->receive("CSRRequest");
  Bytes csr;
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
  if (e.ok() && d->scanError != 0) e = Error(d->scanError);
  answer(done, e, d->scanResponse);
}

void SimulatedDeviceNetwork::addOperationalCredentials(CommissioneeHandle session,
                                                       const OperationalCredentials& credentials,
                                                       Completion<uint8_t> done) {
  SimulatedDevice* d = sessionDevice(session);
  if (d == nullptr) return answer(done, Error(errors::kIncorrectState), uint8_t{0});
  if (Error e = d->receive("AddTrustedRootCertificate"); !e.ok()) return answer(done, e, uint8_t{0});
  if (Error e = d->receive("AddNOC"); !e.ok()) return answer(done, e, uint8_t{0});
  // The device checks the chain and that the NOC carries the key of its CSR.
  const Bytes& issuer = credentials.icac.empty() ? credentials.rcac : credentials.icac;
  crypto::P256PublicKey nocKey{}, rootKey{};
  crypto::MatterDistinguishedName subject;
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
  d->fabrics.push_back(fabric);
  answer(done, Error(), fabric.index);
}

void SimulatedDeviceNetwork::registerIcdClient(CommissioneeHandle session, const IcdRegistration& registration,
                                               Completion<uint32_t> done) {
  SimulatedDevice* d = sessionDevice(session);
  if (d == nullptr) return answer(done, Error(errors::kIncorrectState), uint32_t{0});
  Error e = d->receive("RegisterClient");
  if (e.ok()) d->icdClients.push_back(registration);
  answer(done, e, d->icdCounter);
}

void SimulatedDeviceNetwork::addWiFiNetwork(CommissioneeHandle session, const Bytes& ssid, const Bytes& credentials,
                                            Completion<> done) {
  SimulatedDevice* d = sessionDevice(session);
  if (d == nullptr) return answer(done, Error(errors::kIncorrectState));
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
  if (e.ok()) d->networkConnected = true;
  answer(done, e);
}

void SimulatedDeviceNetwork::closeSession(CommissioneeHandle session) {
  SimulatedDevice* d = sessionDevice(session);
  sessions_.erase(session);
  if (d == nullptr || !d->failSafeArmed) return;
  // The fail-safe expires: what this commissioning added is undone.
  d->receive("FailSafeExpired");
  d->failSafeArmed = false;
  std::erase_if(d->fabrics, [](const SimulatedDevice::Fabric& f) { return !f.committed; });
  d->wifiSsid.clear();
  d->wifiCredentials.clear();
  d->threadDataset.clear();
  d->networkConnected = false;
}

void SimulatedDeviceNetwork::establishCase(const ScopedNodeId& peer, const Bytes& rootPublicKey, Completion<> done) {
  for (const auto& d : devices_) {
    SimulatedDevice::Fabric* fabric = d->fabricOf(peer.nodeId);
    if (fabric != nullptr && fabric->rootPublicKey == rootPublicKey) return answer(done, d->receive("CASE"));
  }
  answer(done, Error(errors::kAddressNotFound));
}

void SimulatedDeviceNetwork::commissioningComplete(const ScopedNodeId& peer, Completion<> done) {
  SimulatedDevice* d = operationalDevice(peer.nodeId);
  if (d == nullptr) return answer(done, Error(errors::kAddressNotFound));
  Error e = d->receive("CommissioningComplete");
  if (e.ok()) {
    d->fabricOf(peer.nodeId)->committed = true;
    d->failSafeArmed = false;
    d->commissioningMode = 0;  // the commissioning window closes
  }
  answer(done, e);
}

void SimulatedDeviceNetwork::removeFabric(const ScopedNodeId& peer, Completion<> done) {
  SimulatedDevice* d = operationalDevice(peer.nodeId);
  if (d == nullptr) return answer(done, Error(errors::kAddressNotFound));
  Error e = d->receive("RemoveFabric");
  if (e.ok()) std::erase_if(d->fabrics, [&](const SimulatedDevice::Fabric& f) { return f.nodeId == peer.nodeId; });
  answer(done, e);
}

void SimulatedDeviceNetwork::invoke(const ScopedNodeId& peer, const CommandPath& path, const Bytes&,
                                    Completion<uint32_t, Bytes> done) {
  SimulatedDevice* d = operationalDevice(peer.nodeId);
  if (d == nullptr) return answer(done, Error(errors::kAddressNotFound), uint32_t{0}, Bytes{});
  Error e = d->receive("Invoke " + std::to_string(path.endpoint) + "/" + std::to_string(path.cluster) + "/" +
                       std::to_string(path.command));
  for (const auto& c : d->commands) {
    if (c.path.endpoint == path.endpoint && c.path.cluster == path.cluster && c.path.command == path.command) {
      return answer(done, e, c.status, c.response);
    }
  }
  answer(done, e, kUnsupportedCommand, Bytes{});
}

void SimulatedDeviceNetwork::readAttributes(const ScopedNodeId& peer, const std::vector<AttributePath>& paths,
                                            Completion<std::vector<AttributeReport>> done) {
  SimulatedDevice* d = operationalDevice(peer.nodeId);
  if (d == nullptr) return answer(done, Error(errors::kAddressNotFound), std::vector<AttributeReport>{});
  Error e = d->receive("Read");
  std::vector<AttributeReport> reports;
  for (const auto& path : paths) {
    AttributeReport report{path, {}, kUnsupportedAttribute};
    for (const auto& a : d->attributes) {
      if (a.path.endpoint == path.endpoint && a.path.cluster == path.cluster && a.path.attribute == path.attribute) {
        report = {path, a.tlv, 0};
      }
    }
    reports.push_back(std::move(report));
  }
  answer(done, e, reports);
}

void SimulatedDeviceNetwork::readEvents(const ScopedNodeId& peer, uint64_t minEventNumber,
                                        Completion<std::vector<EventReport>> done) {
  SimulatedDevice* d = operationalDevice(peer.nodeId);
  if (d == nullptr) return answer(done, Error(errors::kAddressNotFound), std::vector<EventReport>{});
  std::vector<EventReport> events;
  for (const auto& event : d->events) {
    if (event.eventNumber >= minEventNumber) events.push_back(event);
  }
  answer(done, d->receive("ReadEvents"), events);
}

void SimulatedDeviceNetwork::writeAttribute(const ScopedNodeId& peer, const AttributePath& path, const Bytes& value,
                                            Completion<uint32_t> done) {
  SimulatedDevice* d = operationalDevice(peer.nodeId);
  if (d == nullptr) return answer(done, Error(errors::kAddressNotFound), uint32_t{0});
  Error e = d->receive("Write " + std::to_string(path.endpoint) + "/" + std::to_string(path.cluster) + "/" +
                       std::to_string(path.attribute));
  for (auto& a : d->attributes) {
    if (a.path.endpoint == path.endpoint && a.path.cluster == path.cluster && a.path.attribute == path.attribute) {
      a.tlv = value;
      return answer(done, e, uint32_t{0});
    }
  }
  answer(done, e, kUnsupportedAttribute);
}

Error SimulatedDeviceNetwork::triggerOtaQuery(const std::string& name) {
  SimulatedDevice* d = device(name);
  if (d == nullptr || !d->hasOtaRequestor || d->fabrics.empty() || incoming_ == nullptr) {
    return Error(errors::kIncorrectState);
  }
  const ScopedNodeId peer{d->fabrics.front().nodeId, 0};
  incoming_->onInvoke(peer, {0, kOtaProviderCluster, kQueryImageCommand}, {},
                      [d](uint32_t status, const Bytes&) { d->receive("QueryImageResponse " + std::to_string(status)); });
  return Error();
}

}  // namespace matter::network

/*
 * Runs the blocking work of the device network as jobs on one worker queue and posts each job's
 * outcome to the Matter thread through answer(). Commissioning steps find their PASE session by
 * handle through onCommissionee(), so establishPase() has to succeed first. Interactions with
 * operational nodes go through onNode(), which adopts, reopens or drops the CASE session; it knows
 * just the nodes that establishCase() has recorded, and opening a session also needs a fabric
 * given through setOperationalIdentity(). The session and fabric maps carry no lock because jobs
 * on the worker are their sole users, while the maps shared with other threads have a mutex each.
 */
#include "platform/matter/network/ip/IpDeviceNetwork.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/matter/core/Wipe.h"
#include "platform/matter/crypto/CertificateTlv.h"
#include "platform/matter/crypto/MatterCertificates.h"
#include "platform/matter/network/ip/CommissioneeCommands.h"
#include "platform/matter/network/ip/CaseMessages.h"
#include "platform/matter/network/ip/PaseInitiator.h"
#include "platform/matter/network/ip/SessionParameters.h"
#include "platform/matter/network/ip/StatusReport.h"
#include "platform/matter/system/ScheduleLambda.h"

namespace matter::ip {
namespace {

using namespace network;
using std::chrono::seconds;

// Bounds how long findCommissionee() holds the worker; jobs queued behind it wait as long.
constexpr auto kSearchTime = seconds(15);
constexpr auto kResolveTime = seconds(10);

// Answers `done` on the Matter thread.
template <typename... Results>
void answer(const Completion<Results...>& done, Error error, Results... results) {
  // Error and results are captured by value, since the worker's locals they come from are gone by
  // the time the Matter thread runs this.
  system::scheduleLambda([done, error, results...] { done(error, results...); });
}

// Uses just the first advertised address. The result is empty when there is no address or when
// that address does not parse.
std::optional<IpEndpoint> endpointOf(const DnsSdService& service) {
  if (service.addresses.empty()) return std::nullopt;
  return IpEndpoint::parse(service.addresses.front(), service.port, service.interface);
}

CommissionableNode commissionableNode(const DnsSdService& service) {
  CommissionableNode node;
  node.ipAddresses = service.addresses;
  node.port = service.port;
  node.interface = service.interface;
  const auto number = [&](const char* key) -> unsigned long {
    const auto it = service.txt.find(key);
    // A missing key counts as 0, and so does text without leading digits, because strtoul() then
    // returns 0.
    return it == service.txt.end() ? 0 : std::strtoul(it->second.c_str(), nullptr, 10);
  };
  node.longDiscriminator = static_cast<uint16_t>(number("D"));
  node.commissioningMode = static_cast<uint8_t>(number("CM"));
  if (const auto vp = service.txt.find("VP"); vp != service.txt.end()) {
    // VP holds the vendor id, optionally followed by '+' and the product id. For "65521+32769"
    // strtoul() stops at the '+', giving vendor 65521, and the second parse starts just after it,
    // giving product 32769. Without a '+' productId keeps its default.
    node.vendorId = static_cast<uint16_t>(std::strtoul(vp->second.c_str(), nullptr, 10));
    if (const auto plus = vp->second.find('+'); plus != std::string::npos) {
      node.productId = static_cast<uint16_t>(std::strtoul(vp->second.c_str() + plus + 1, nullptr, 10));
    }
  }
  return node;
}

// Gets the key by converting the stored TLV root certificate to X.509 DER and extracting the
// public key from that. The conversion is repeated on each call, and a certificate that fails
// either step gives an empty result.
std::optional<crypto::P256PublicKey> rootKeyOf(const FabricCredentials& fabric) {
  Bytes der;
  crypto::P256PublicKey key{};
  if (!crypto::convertMatterTlvToX509(fabric.rcac, der).ok() || !crypto::extractPublicKey(der, key).ok()) {
    return std::nullopt;
  }
  return key;
}

// The operational instance name of `nodeId` on the fabric of `compressedFabricId`.
std::string operationalInstance(uint64_t compressedFabricId, NodeId nodeId) {
  // The name takes 16 + 1 + 16 characters and a terminating zero, 34 bytes in all, so it fits.
  // Both numbers are zero-padded upper-case hex: node id 0x1234 becomes 0000000000001234.
  // Publishing and resolving both build names here, so the two formats cannot drift apart.
  char instance[40];
  std::snprintf(instance, sizeof instance, "%016llX-%016llX", static_cast<unsigned long long>(compressedFabricId),
                static_cast<unsigned long long>(nodeId));
  return instance;
}

// What an operational advertisement tells: its addresses, the MRP intervals of its TXT record
// (the defaults where absent) and whether it serves TCP (bit 2 of "T").
NodeLookupResult lookupResult(const DnsSdService& service) {
  NodeLookupResult result;
  for (const auto& ip : service.addresses) {
    result.addresses.push_back({TransportType::kUdp, ip, service.port, service.interface, 0, false});
  }
  const auto number = [&](const char* key, unsigned long fallback) {
    const auto it = service.txt.find(key);
    // A key that is present with an empty value counts as absent; otherwise strtoul() would turn
    // it into an interval of 0.
    return it == service.txt.end() || it->second.empty() ? fallback : std::strtoul(it->second.c_str(), nullptr, 10);
  };
  // The fallback is the value the fresh result already holds, so the defaults stay defined in
  // NodeLookupResult alone.
  result.mrpIdleRetransmitMs = static_cast<uint32_t>(number("SII", result.mrpIdleRetransmitMs));
  result.mrpActiveRetransmitMs = static_cast<uint32_t>(number("SAI", result.mrpActiveRetransmitMs));
  result.mrpActiveThresholdMs = static_cast<uint16_t>(number("SAT", result.mrpActiveThresholdMs));
  // For example, "T" of 6 (binary 110) has the bit set and gives true, while 2 (binary 010) or a
  // missing key gives false.
  result.supportsTcpServer = (number("T", 0) & 4) != 0;
  return result;
}

}  // namespace

// The handler is installed in the constructor body, when all members already exist, because
// onUnsolicited() uses traffic_ and responder_ as well as manager_.
IpDeviceNetwork::IpDeviceNetwork(std::vector<std::string> interfaces) : dnsSd_(std::move(interfaces)) {
  manager_.setUnsolicitedHandler([this](std::unique_ptr<Exchange> exchange, Message message) {
    onUnsolicited(std::move(exchange), std::move(message));
  });
}

// This body runs before any member is destroyed. The worker is then the first member to go, and by
// that time stop() has ended the waits its current job may have had on the message layer.
IpDeviceNetwork::~IpDeviceNetwork() {
  manager_.stop();
  if (discovery_ != 0) dnsSd_.stopBrowsing(discovery_);
}

// Takes ownership of the exchange: it is either moved on to the part that drives it or closed when
// this function returns.
void IpDeviceNetwork::onUnsolicited(std::unique_ptr<Exchange> exchange, Message message) {
  switch (message.header.protocolId) {
    case kInteractionModelProtocol:
      return traffic_.takeInteraction(std::move(exchange), std::move(message));
    case kBdxProtocol:
      return traffic_.takeBdx(std::move(exchange), std::move(message));
    case kSecureChannelProtocol: {
      // Sigma1 is taken only on an unsecured session, and a close only on a secure one, so an
      // unencrypted message cannot end a secure session. An unknown session has no peer and
      // matches neither case.
      const auto peer = manager_.sessionPeer(exchange->session());
      // A device setting up an operational session with us.
      if (message.header.opcode == kSigma1 && peer && !peer->secure) {
        return responder_.accept(std::move(exchange), std::move(message));
      }
      // A device ending a secure session: acknowledged (as the exchange closes), then forgotten.
      StatusReport report;
      // The conditions are ordered: the payload is decoded only once opcode and session fit, and
      // the report's fields are looked at only after decoding succeeded.
      if (message.header.opcode == kStatusReportOpcode && peer && peer->secure &&
          decodeStatusReport(message.payload, report).ok() && report.protocolId == kSecureChannelProtocol &&
          report.protocolCode == kCloseSession) {
        // The handle is copied first because the exchange is gone after reset(). The session has
        // to outlast the exchange, whose closing still sends the acknowledgement over it.
        const SessionHandle session = exchange->session();
        exchange.reset();
        manager_.removeSession(session);
      }
      return;
    }
    default:
      return;  // dropped: the exchange closes, its message acknowledged
  }
}

// The responder learns of the fabric at once, on the calling thread, while fabrics_ changes later
// on the worker. The job holds the shared key as well, since the credentials carry just a raw
// pointer to it.
void IpDeviceNetwork::addFabric(const FabricCredentials& fabric, std::shared_ptr<const crypto::P256Keypair> key) {
  responder_.addFabric(fabric, key);
  worker_.post([this, fabric, key] {
    // A controller that sets itself up again on a fabric replaces what it gave before.
    std::erase_if(fabrics_, [&](const Fabric& f) {
      // The node id and the operational certificate are not compared, so new credentials under the
      // same root and fabric id replace the old ones instead of standing beside them.
      const bool same = f.credentials.rcac == fabric.rcac && f.credentials.fabricId == fabric.fabricId;
      if (same) dnsSd_.withdraw(f.record);
      return same;
    });
    // The old record was withdrawn above, before this publishes the new one. If publishing yields
    // 0 the fabric is still stored, so sessions can be opened from this side without an
    // advertisement.
    fabrics_.push_back({fabric, key, publishOperationalRecord(fabric)});
  });
}

uint64_t IpDeviceNetwork::publishOperationalRecord(const FabricCredentials& fabric) {
  CaseFabric keys;
  // Derives the compressed fabric id that the instance name needs; if that fails nothing is
  // published.
  if (!caseFabric(fabric.rcac, fabric.fabricId, fabric.epochKey, keys).ok()) return 0;
  DnsSdRecord record;
  record.instance = operationalInstance(keys.compressedFabricId, fabric.nodeId);
  record.type = "_matter._tcp";
  // The first 16 characters of the instance are the hex digits before the dash, so
  // 00000000000000AB-0000000000000001 gives the subtype _I00000000000000AB.
  record.subtypes = {"_I" + record.instance.substr(0, 16)};  // the compressed fabric id
  // This is the port of the UDP socket even though the type says _tcp: Matter uses that service
  // type for operational nodes whatever the transport. The "T" value of 0 below says that TCP is
  // not served.
  record.port = manager_.localPort();
  const auto ms = [](Milliseconds value) { return std::to_string(value.count()); };
  record.txt = {{"SII", ms(kLocalMrpParameters.idleInterval)},
                {"SAI", ms(kLocalMrpParameters.activeInterval)},
                {"SAT", ms(kLocalMrpParameters.activeThreshold)},
                {"T", "0"}};
  return dnsSd_.publish(record);
}


// Everything that can fail is checked and converted before addFabric() is called, so an error
// leaves the fabrics given earlier as they were.
Error IpDeviceNetwork::setOperationalIdentity(const OperationalIdentity& identity, const crypto::P256Keypair& key) {
  FabricCredentials fabric;
  fabric.epochKey = identity.ipk;
  fabric.fabricId = identity.fabricId;
  fabric.nodeId = identity.nodeId;
  fabric.fabricIndex = identity.fabricIndex;
  // The intermediate certificate is optional: an empty one skips the conversion and leaves
  // fabric.icac empty. The key must be exactly 16 bytes long.
  if (identity.ipk.size() != 16 || !crypto::convertX509ToMatterTlv(identity.rcac, fabric.rcac).ok() ||
      !crypto::convertX509ToMatterTlv(identity.noc, fabric.noc).ok() ||
      (!identity.icac.empty() && !crypto::convertX509ToMatterTlv(identity.icac, fabric.icac).ok())) {
    return Error(errors::kInvalidArgument);
  }
  // The key pair is copied by serializing and deserializing it, so the fabric does not depend on
  // how long the caller keeps `key`.
  crypto::P256SerializedKeypair serialized;
  auto copy = std::make_shared<crypto::P256Keypair>();
  if (!key.serialize(serialized).ok() || !copy->deserialize(serialized.bytes).ok()) {
    return Error(errors::kInvalidArgument);
  }
  // The raw pointer is taken before the shared pointer is moved from. The move leaves the key
  // object where it is, so nocKey stays valid as long as some holder keeps the shared pointer.
  fabric.nocKey = copy.get();
  addFabric(fabric, std::move(copy));
  return Error();
}

void IpDeviceNetwork::findCommissionee(const setup::SetupPayload& payload, DiscoveryType, Completion<PeerAddress> done) {
  // The payload's discriminator picks a DNS-SD subtype, so the browse itself does the filtering.
  // Discriminator 3840 with shortDiscriminator unset gives _L3840._sub._matterc._udp; with it set,
  // the prefix is _S.
  const std::string type = (payload.shortDiscriminator ? "_S" : "_L") + std::to_string(payload.discriminator) +
                           "._sub._matterc._udp";
  worker_.post([this, type, done] {
    // These locals are captured by reference in the browse callback, so the job must not return
    // before the browse has been stopped.
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<DnsSdService> found;
    const uint64_t id = dnsSd_.browse(type, [&](const DnsSdService& service) {
      std::lock_guard lock(mutex);
      // The first service with a usable address wins and later ones are ignored. One without such
      // an address is skipped, and the search goes on until the time is up.
      if (!found && endpointOf(service)) found = service;
      changed.notify_all();
    });
    {
      // The inner scope releases the mutex before the browse is stopped. A callback still running
      // may be waiting for it, and stopping with the lock held could then block for good.
      std::unique_lock lock(mutex);
      changed.wait_for(lock, kSearchTime, [&] { return found.has_value(); });
    }
    dnsSd_.stopBrowsing(id);  // no callback runs after this
    if (!found) return answer(done, Error(errors::kNotFound), PeerAddress{});
    // front() is valid here, since a service is kept only if endpointOf() accepted it, which
    // requires at least one address.
    PeerAddress peer{TransportType::kUdp, found->addresses.front(), found->port, found->interface, 0, false};
    answer(done, Error(), peer);
  });
}

void IpDeviceNetwork::startCommissionableDiscovery(uint8_t filterMode,
                                                   std::function<void(const CommissionableNode&)> found) {
  // One browse runs at a time, so starting again replaces the earlier one and its callback.
  stopCommissionableDiscovery();
  // Filter mode 0 browses all commissionable nodes; any other value narrows the browse to the _CM
  // subtype.
  const std::string type = filterMode == 0 ? "_matterc._udp" : "_CM._sub._matterc._udp";
  // Reports already posted when the browse stops see the flag cleared and are dropped.
  auto live = std::make_shared<bool>(true);
  discoveryLive_ = live;
  // The callback captures no `this`, just the function and the flag. The flag is tested inside the
  // posted lambda and cleared by stopCommissionableDiscovery(), both on the Matter thread, so it
  // needs no lock.
  discovery_ = dnsSd_.browse(type, [found, live](const DnsSdService& service) {
    const CommissionableNode node = commissionableNode(service);
    system::scheduleLambda([found, live, node] {
      if (*live) found(node);
    });
  });
}

// Does no harm when nothing is running: a 0 id and a null flag are both skipped. Each start makes
// a flag of its own, so late reports of an old browse stay dropped after a new one begins.
void IpDeviceNetwork::stopCommissionableDiscovery() {
  if (discovery_ != 0) dnsSd_.stopBrowsing(discovery_);
  discovery_ = 0;
  if (discoveryLive_) *discoveryLive_ = false;
  discoveryLive_.reset();
}

void IpDeviceNetwork::establishPase(const PeerAddress& peer, uint32_t pin, Completion<CommissioneeHandle, Bytes> done) {
  worker_.post([this, peer, pin, done] {
    const auto endpoint = IpEndpoint::parse(peer.ip, peer.port, peer.interface);
    // PASE runs over UDP alone here, so another transport is refused just like an address that
    // does not parse.
    if (peer.transport != TransportType::kUdp || !endpoint) {
      return answer(done, Error(errors::kInvalidArgument), CommissioneeHandle{0}, Bytes{});
    }
    PaseSession session;
    if (Error e = ip::establishPase(manager_, *endpoint, pin, session); !e.ok()) {
      return answer(done, e, CommissioneeHandle{0}, Bytes{});
    }
    // Callers get this handle, not the message layer's session handle; commissionees_ maps one to
    // the other. Numbering starts at 1, which leaves 0 for the failure answers.
    const CommissioneeHandle handle = nextCommissionee_++;
    commissionees_[handle] = session.session;
    answer(done, Error(), handle, Bytes(session.attestationChallenge.begin(), session.attestationChallenge.end()));
  });
}

// The client is made anew for each step over the same stored session. Unlike onNode(), a timeout
// here does not drop the session: the entry stays until closeSession() removes it.
Error IpDeviceNetwork::onCommissionee(CommissioneeHandle handle, const std::function<Error(InteractionClient&)>& step) {
  const auto it = commissionees_.find(handle);
  if (it == commissionees_.end()) return Error(errors::kIncorrectState);
  InteractionClient client(manager_, it->second);
  return step(client);
}

void IpDeviceNetwork::readCommissioningInfo(CommissioneeHandle session, Completion<CommissioningInfo> done) {
  worker_.post([this, session, done] {
    CommissioningInfo info;
    const Error e = onCommissionee(session, [&](InteractionClient& c) { return ip::readCommissioningInfo(c, info); });
    answer(done, e, info);
  });
}

void IpDeviceNetwork::armFailSafe(CommissioneeHandle session, uint16_t seconds, Completion<> done) {
  worker_.post([this, session, seconds, done] {
    answer(done, onCommissionee(session, [&](InteractionClient& c) { return ip::armFailSafe(c, seconds, 0); }));
  });
}

void IpDeviceNetwork::requestAttestation(CommissioneeHandle session, const Bytes& nonce,
                                         Completion<AttestationResponse> done) {
  // The nonce is captured by value because the caller's reference may be gone before the worker
  // reaches this job.
  worker_.post([this, session, nonce, done] {
    AttestationResponse response;
    const Error e =
        onCommissionee(session, [&](InteractionClient& c) { return ip::requestAttestation(c, nonce, response); });
    answer(done, e, response);
  });
}

void IpDeviceNetwork::requestCsr(CommissioneeHandle session, const Bytes& nonce, Completion<CsrResponse> done) {
  worker_.post([this, session, nonce, done] {
    CsrResponse response;
    const Error e = onCommissionee(session, [&](InteractionClient& c) { return ip::requestCsr(c, nonce, response); });
    answer(done, e, response);
  });
}

void IpDeviceNetwork::scanNetworks(CommissioneeHandle, bool, Completion<ScanResponse> done) {
  // Even this immediate refusal goes through answer(), so the completion runs as a posted call
  // like the others.
  answer(done, Error(errors::kNotImplemented), ScanResponse{});  // only devices already on the IP network
}

void IpDeviceNetwork::addOperationalCredentials(CommissioneeHandle session, const OperationalCredentials& credentials,
                                                Completion<uint8_t> done) {
  worker_.post([this, session, credentials, done] {
    uint8_t index = 0;
    const Error e = onCommissionee(
        session, [&](InteractionClient& c) { return ip::addOperationalCredentials(c, credentials, index); });
    answer(done, e, index);
  });
}

void IpDeviceNetwork::registerIcdClient(CommissioneeHandle session, const IcdRegistration& registration,
                                        Completion<uint32_t> done) {
  // The init-capture matters: capturing the const reference plainly would give a const member even
  // in a mutable lambda, and wipe() could not change it.
  worker_.post([this, session, registration = registration, done]() mutable {
    uint32_t counter = 0;
    const Error e =
        onCommissionee(session, [&](InteractionClient& c) { return ip::registerIcdClient(c, registration, counter); });
    // Wipes this job's copy of the key once the step has ended, whether it succeeded or not.
    wipe(registration.symmetricKey);
    answer(done, e, counter);
  });
}

void IpDeviceNetwork::addWiFiNetwork(CommissioneeHandle, const Bytes&, const Bytes&, Completion<> done) {
  answer(done, Error(errors::kNotImplemented));
}

void IpDeviceNetwork::addThreadNetwork(CommissioneeHandle, const Bytes&, Completion<> done) {
  answer(done, Error(errors::kNotImplemented));
}

void IpDeviceNetwork::connectNetwork(CommissioneeHandle session, Completion<> done) {
  // A device found over IP is on its network already.
  worker_.post([this, session, done] {
    // Sends nothing to the device; it only checks that the handle still has a PASE session.
    answer(done, commissionees_.contains(session) ? Error() : Error(errors::kIncorrectState));
  });
}

void IpDeviceNetwork::closeSession(CommissioneeHandle session) {
  worker_.post([this, session] {
    const auto it = commissionees_.find(session);
    // An unknown or already closed handle is ignored, so closing twice does no harm.
    if (it == commissionees_.end()) return;
    manager_.closeSession(it->second);
    commissionees_.erase(it);
  });
}

// The returned pointer points into fabrics_ and is valid only until an addFabric() job changes
// that vector. Use it within the same worker job, as openCase() does.
const FabricCredentials* IpDeviceNetwork::fabricOf(const Bytes& rootPublicKey) {
  for (const auto& fabric : fabrics_) {
    const auto key = rootKeyOf(fabric.credentials);
    // The four-iterator form of equal() compares the lengths too, so a shorter or empty key does
    // not match. Fabrics whose root certificate cannot be decoded are passed over.
    if (key && std::equal(key->begin(), key->end(), rootPublicKey.begin(), rootPublicKey.end())) {
      return &fabric.credentials;
    }
  }
  return nullptr;
}

// Finds the fabric by root key, derives the node's instance name, resolves it and runs CASE with
// the address found. The resolve may hold the worker for up to kResolveTime.
Error IpDeviceNetwork::openCase(const ScopedNodeId& peer, Node& node) {
  const FabricCredentials* fabric = fabricOf(node.rootPublicKey);
  const auto rootKey = fabric ? rootKeyOf(*fabric) : std::nullopt;
  uint64_t compressedFabricId = 0;
  // Testing rootKey covers a missing fabric too, because rootKey is empty whenever `fabric` is
  // null. That is what makes the dereferences of `fabric` from here on valid.
  if (!rootKey || !crypto::generateCompressedFabricId(*rootKey, fabric->fabricId, compressedFabricId).ok()) {
    return Error(errors::kNotFound);
  }
  const auto service = dnsSd_.resolve(operationalInstance(compressedFabricId, peer.nodeId), "_matter._tcp", kResolveTime);
  const auto endpoint = service ? endpointOf(*service) : std::nullopt;
  if (!endpoint) return Error(errors::kAddressNotFound);
  Error e = ip::establishCase(manager_, *endpoint, peer.nodeId, *fabric, node.session);
  if (e.ok()) {
    // The lock is needed because sessionAddress() may read from any thread. A failed attempt does
    // not get here, so the address of the last successful session stays.
    std::lock_guard lock(addressesMutex_);
    addresses_[peer] = {TransportType::kUdp, endpoint->ip(), endpoint->port(), service->interface, 0, false};
  }
  return e;
}

void IpDeviceNetwork::lookupNode(uint64_t compressedFabricId, NodeId nodeId, std::chrono::milliseconds minLookup,
                                 std::chrono::milliseconds maxLookup, Completion<NodeLookupResult> done) {
  worker_.post([this, compressedFabricId, nodeId, minLookup, maxLookup, done] {
    const auto start = std::chrono::steady_clock::now();
    const auto service = dnsSd_.resolve(operationalInstance(compressedFabricId, nodeId), "_matter._tcp", maxLookup);
    // A failed lookup is answered at once, without waiting out minLookup.
    if (!service || service->addresses.empty()) return answer(done, Error(errors::kNotFound), NodeLookupResult{});
    // Measured from the start, not from the resolve: with minLookup at 200 ms, an answer after 50
    // ms waits another 150 ms, and one after 300 ms does not wait at all. The worker is held
    // meanwhile.
    std::this_thread::sleep_until(start + minLookup);
    answer(done, Error(), lookupResult(*service));
  });
}

// Copies the address out under the lock; `out` is left untouched when no session was ever made
// with the peer.
Error IpDeviceNetwork::sessionAddress(const ScopedNodeId& peer, PeerAddress& out) const {
  std::lock_guard lock(addressesMutex_);
  const auto it = addresses_.find(peer);
  if (it == addresses_.end()) return Error(errors::kNotFound);
  out = it->second;
  return Error();
}

void IpDeviceNetwork::establishCase(const ScopedNodeId& peer, const Bytes& rootPublicKey, Completion<> done) {
  worker_.post([this, peer, rootPublicKey, done] {
    // Creates the entry on first use, and it stays even if openCase() fails. A later interaction
    // can then try again, since the root key it needs is already recorded.
    Node& node = nodes_[peer];
    // The old session is removed first, because the assignment below overwrites the last record of
    // its handle.
    if (node.session != 0) manager_.removeSession(node.session);
    node = Node{0, rootPublicKey};
    answer(done, openCase(peer, node));
  });
}

void IpDeviceNetwork::adoptSessionOpenedBy(const ScopedNodeId& peer, Node& node) {
  SessionHandle opened = 0;
  {
    // The lock covers only taking the entry out of the map, as the responder's threads write to
    // it. Erasing it means each session is adopted at most once.
    std::lock_guard lock(openedMutex_);
    const auto it = opened_.find(peer);
    if (it == opened_.end()) return;
    opened = it->second;
    opened_.erase(it);
  }
  // The session may have ended since it was noted. In that case the note is simply dropped and the
  // node keeps the session it had.
  if (manager_.sessionPeer(opened)) {
    if (node.session != 0) manager_.removeSession(node.session);
    node.session = opened;
  }
}

// Expects the peer to have been recorded by establishCase(); otherwise it answers kAddressNotFound
// without trying to connect.
Error IpDeviceNetwork::onNode(const ScopedNodeId& peer, const std::function<Error(InteractionClient&)>& step) {
  const auto it = nodes_.find(peer);
  if (it == nodes_.end()) return Error(errors::kAddressNotFound);
  Node& node = it->second;
  // Adoption comes before the checks below, so that a session the node has just set up spares
  // opening another one.
  adoptSessionOpenedBy(peer, node);
  if (node.session != 0 && !manager_.sessionPeer(node.session)) node.session = 0;  // the node closed it
  if (node.session == 0) {
    if (Error e = openCase(peer, node); !e.ok()) return e;
  }
  InteractionClient client(manager_, node.session);
  Error e = step(client);
  // Only a timeout costs the session; other errors leave it open for the next step. The failed
  // step is not repeated here, so the caller sees the timeout and decides whether to try again.
  if (e.code() == errors::kTimeout) {
    manager_.removeSession(node.session);
    node.session = 0;
  }
  return e;
}

void IpDeviceNetwork::commissioningComplete(const ScopedNodeId& peer, Completion<> done) {
  worker_.post([this, peer, done] { answer(done, onNode(peer, ip::commissioningComplete)); });
}

void IpDeviceNetwork::removeFabric(const ScopedNodeId& peer, Completion<> done) {
  worker_.post([this, peer, done] {
    const Error e = onNode(peer, ip::removeCurrentFabric);
    // Whatever the node answered, the controller is done with it: its session goes.
    if (auto node = nodes_.find(peer); node != nodes_.end()) {
      manager_.removeSession(node->second.session);
      // After this, interactions with the peer fail with kAddressNotFound until establishCase()
      // records it again.
      nodes_.erase(node);
    }
    answer(done, e);
  });
}

void IpDeviceNetwork::invoke(const ScopedNodeId& peer, const CommandPath& path, const Bytes& fields,
                             std::optional<uint16_t> timedTimeoutMs, Completion<uint32_t, Bytes> done) {
  worker_.post([this, peer, path, fields, timedTimeoutMs, done] {
    im::InvokeResult result;
    const Error e = onNode(peer, [&](InteractionClient& c) { return c.invoke(path, fields, result, timedTimeoutMs); });
    answer(done, e, result.status, result.fields);
  });
}

void IpDeviceNetwork::subscribe(const ScopedNodeId& peer, const SubscribeRequest& request, SubscriptionObserver* observer,
                                Completion<app::SubscriptionId, uint16_t> done) {
  // Taken here, on the Matter thread, so that an observer forgotten before the worker gets to
  // the subscribe is never routed.
  const uint64_t ticket = traffic_.subscribing(peer.nodeId, observer);
  worker_.post([this, peer, request, ticket, done] {
    SubscriptionReport priming;
    uint16_t maxInterval = 0;
    const Error e = onNode(peer, [&](InteractionClient& c) { return c.subscribe(request, priming, maxInterval); });
    // Called on success and on failure alike, so that the ticket taken on the Matter thread is
    // always settled; a failed subscribe reports id 0.
    traffic_.subscribeEnded(peer.nodeId, ticket, e.ok() ? priming.subscriptionId : 0);
    if (!e.ok()) return answer(done, e, app::SubscriptionId{0}, uint16_t{0});
    // The id is read before the report is moved into deliver(), as the moved-from report should no
    // longer be relied on.
    const app::SubscriptionId id = priming.subscriptionId;
    traffic_.deliver(peer.nodeId, std::move(priming));  // posted before the completion
    answer(done, Error(), id, maxInterval);
  });
}

void IpDeviceNetwork::readAttributes(const ScopedNodeId& peer, const std::vector<AttributePath>& paths,
                                     Completion<std::vector<AttributeReport>> done) {
  worker_.post([this, peer, paths, done] {
    std::vector<AttributeReport> reports;
    const Error e = onNode(peer, [&](InteractionClient& c) { return c.read(paths, reports); });
    answer(done, e, reports);
  });
}

void IpDeviceNetwork::readEvents(const ScopedNodeId& peer, uint64_t minEventNumber,
                                 Completion<std::vector<EventReport>> done) {
  worker_.post([this, peer, minEventNumber, done] {
    std::vector<EventReport> events;
    const Error e = onNode(peer, [&](InteractionClient& c) { return c.readEvents(minEventNumber, events); });
    answer(done, e, events);
  });
}

void IpDeviceNetwork::writeAttribute(const ScopedNodeId& peer, const AttributePath& path, const Bytes& value,
                                     Completion<uint32_t> done) {
  worker_.post([this, peer, path, value, done] {
    // Starts as a failure, so that a write that ends before the node answers does not hand back a
    // status that looks like success.
    uint32_t status = im::kFailure;
    const Error e = onNode(peer, [&](InteractionClient& c) { return c.write(path, value, status); });
    answer(done, e, status);
  });
}

}  // namespace matter::ip

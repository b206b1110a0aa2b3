#include "unified-matter-sdk/credentials/VantraCredentialsIssuer.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/matter/core/Logging.h"
#include "platform/matter/credentials/NocsrElements.h"
#include "platform/matter/crypto/MatterCertificates.h"
#include "platform/matter/system/Clock.h"
#include "unified-matter-sdk/util/StdoutLine.h"

namespace unified {
namespace {

namespace errors = matter::errors;
using matter::Error;

constexpr const char* kModule = "Controller";
constexpr const char* kRootKeyStem = "ExampleOpCredsCAKey";
constexpr const char* kIntermediateKeyStem = "ExampleOpCredsICAKey";
// The key of the last intermediate CSR, until an install brings its ICAC.
constexpr const char* kPendingIntermediateKeyStem = "ExampleOpCredsPendingICAKey";
constexpr const char* kRcacStem = "ExampleCARootCert";
constexpr const char* kIcacStem = "ExampleCAIntermediateCert";
constexpr const char* kNocStem = "ExampleCANodeOperationalCert";
constexpr const char* kIpkStem = "IdentityProtectionKey";
// 2026-01-01T00:00:00Z, used when the real-time clock cannot be read.
constexpr uint64_t kFallbackUnixTime = 1767225600;
// The IPK used while none is stored. NORVO_MATTER_DEFAULT_IPK (32 hex digits) replaces it.
constexpr std::array<uint8_t, VantraCredentialsIssuer::kIpkLength> kBuiltInIpk = {
    0x4E, 0x6F, 0x72, 0x76, 0x6F, 0x56, 0x65, 0x73, 0x6B, 0x2D, 0x49, 0x50, 0x4B, 0x2D, 0x30, 0x31};

// Takes the environment's key only as a whole: a wrong length or one bad digit pair returns the
// built-in key, never a mix of the two. The variable is read again on each call.
std::array<uint8_t, VantraCredentialsIssuer::kIpkLength> defaultIpk() {
  const char* hex = std::getenv("NORVO_MATTER_DEFAULT_IPK");
  std::array<uint8_t, VantraCredentialsIssuer::kIpkLength> key = kBuiltInIpk;
  if (hex == nullptr || std::string_view(hex).size() != 2 * key.size()) return kBuiltInIpk;
  for (size_t i = 0; i < key.size(); ++i) {
    // Two hex digits exactly: no sign, no space (which strtoul would take).
    const char* pair = hex + 2 * i;
    // For a pair such as "4G", from_chars reports success with the value 4 but stops after one
    // character, so the test of `end` is needed as well as the error code.
    const auto [end, error] = std::from_chars(pair, pair + 2, key[i], 16);
    if (error != std::errc() || end != pair + 2) return kBuiltInIpk;
  }
  return key;
}

Error randomSerial(std::vector<uint8_t>& serial) {
  serial.assign(4, 0);
  if (Error e = matter::crypto::drbgGetBytes(serial); !e.ok()) return e;
  serial[0] &= 0x7F;  // a positive INTEGER
  // Keeps the first byte from being zero, which DER allows only in front of a byte with its top
  // bit set, and rules out a serial of 0. A random 0x80 is masked to 0x00 above and becomes 0x01
  // here, while 0x9C simply becomes 0x1C.
  if (serial[0] == 0) serial[0] = 1;
  return Error();
}

void logFailure(const Error& error) { matter::logging::logFailure(kModule, error); }

}  // namespace

VantraCredentialsIssuer::VantraCredentialsIssuer(uint32_t certificateValiditySeconds, uint64_t nextNodeId)
    : validity_(certificateValiditySeconds), nextNodeId_(nextNodeId) {}

// The clock is read only here: now_ is the start of validity for every certificate signed until
// Initialize is called again.
Error VantraCredentialsIssuer::Initialize(uint64_t index, matter::PersistentStorageDelegate* storage) {
  index_ = index;
  storage_ = storage;
  uint64_t unixSeconds = 0;
  if (Error e = matter::system::getClockRealTime(unixSeconds); !e.ok()) {
    MATTER_LOG_ERROR(kModule, "Fail to get Real Time - Use default time %s", e.text().c_str());
    unixSeconds = kFallbackUnixTime;
  }
  // Matter certificates count 32-bit seconds from 2000-01-01. The first test stops the subtraction
  // from wrapping below zero, and the sum is made in 64 bits so that it can be compared with the
  // limit. The fallback time 1767225600 less 946684800 gives 820540800, which leaves room for a
  // validity of up to 3474426495 seconds.
  if (unixSeconds < matter::crypto::kMatterEpochOffsetSeconds ||
      unixSeconds - matter::crypto::kMatterEpochOffsetSeconds + validity_ > UINT32_MAX) {
    return Error(errors::kInvalidTime);
  }
  now_ = static_cast<uint32_t>(unixSeconds - matter::crypto::kMatterEpochOffsetSeconds);
  initialized_ = true;
  return Error();
}

std::string VantraCredentialsIssuer::storageKey(const char* stem) const {
  char key[64];
  // The index is appended in lower-case hex without padding: index 26 gives
  // IdentityProtectionKey1a. The longest stem has 28 characters, so even 16 digits and the
  // terminator fit in the 64 bytes. Changing this format would orphan the values already stored.
  std::snprintf(key, sizeof key, "%s%lx", stem, static_cast<unsigned long>(index_));
  return key;
}

Error VantraCredentialsIssuer::readCertificate(const char* stem, std::vector<uint8_t>& out) {
  if (storage_ == nullptr) return Error(errors::kIncorrectState);
  out.assign(kCertificateBufferSize, 0);
  uint16_t size = kCertificateBufferSize;
  Error result = storage_->syncGetKeyValue(storageKey(stem), out.data(), size);
  // A failed read leaves the vector empty. GenerateControllerNOCChain depends on this to hand back
  // an empty `icac` when no intermediate is stored.
  out.resize(result.ok() ? size : 0);
  return result;
}

Error VantraCredentialsIssuer::loadOrCreateRootKeypair(matter::StorageBatch& batch) {
  matter::crypto::P256SerializedKeypair serialized;
  uint16_t size = static_cast<uint16_t>(serialized.bytes.size());
  const std::string key = storageKey(kRootKeyStem);
  Error read = storage_->syncGetKeyValue(key, serialized.bytes.data(), size);
  if (read.ok()) return rootKeypair_.deserialize(std::span(serialized.bytes).first(size));
  MATTER_LOG_PROGRESS(kModule, "Couldn't get %s from storage: %s", key.c_str(), read.text().c_str());
  if (Error e = rootKeypair_.initialize(); !e.ok()) return e;
  if (Error e = rootKeypair_.serialize(serialized); !e.ok()) return e;
  batch.set(key, serialized.bytes);
  return Error();
}

// Never creates a key: a missing one is returned as the storage's error.
Error VantraCredentialsIssuer::readKeypair(const char* stem, matter::crypto::P256Keypair& keypair) {
  matter::crypto::P256SerializedKeypair serialized;
  uint16_t size = static_cast<uint16_t>(serialized.bytes.size());
  if (Error e = storage_->syncGetKeyValue(storageKey(stem), serialized.bytes.data(), size); !e.ok()) return e;
  return keypair.deserialize(std::span(serialized.bytes).first(size));
}

Error VantraCredentialsIssuer::loadOrCreateRcac(matter::StorageBatch& batch, std::vector<uint8_t>& rcac) {
  if (readCertificate(kRcacStem, rcac).ok()) {
    matter::crypto::MatterDistinguishedName subject;
    if (!matter::crypto::extractSubjectDN(rcac, subject).ok() || subject.rcacId != kRcacId) {
      return Error(errors::kInternal);
    }
    return Error();
  }
  MATTER_LOG_PROGRESS(kModule, "Generating RCAC");
  matter::crypto::CertificateRequest request;
  request.serialNumber = {0x01};
  request.validityStart = now_;
  request.validityEnd = now_ + validity_;
  request.subject.rcacId = kRcacId;
  if (Error e = matter::crypto::newRootCertificate(request, rootKeypair_, rcac); !e.ok()) return e;
  if (rcac.size() > UINT16_MAX) return Error(errors::kInternal);
  batch.set(storageKey(kRcacStem), rcac);
  return Error();
}

// Serves both the controller's certificate and those of devices. The issuer certificate and key
// must be a matching pair, either the root's or the intermediate's, as they are passed on as
// given.
Error VantraCredentialsIssuer::signNoc(uint64_t nodeId, uint64_t fabricId, const std::vector<uint32_t>& cats,
                                       const matter::crypto::P256PublicKey& subjectKey,
                                       std::span<const uint8_t> issuerCertificate,
                                       const matter::crypto::P256Keypair& issuerKey, std::vector<uint8_t>& noc) {
  matter::crypto::CertificateRequest request;
  if (Error e = randomSerial(request.serialNumber); !e.ok()) return e;
  request.validityStart = now_;
  request.validityEnd = now_ + validity_;
  request.subject.fabricId = fabricId;
  request.subject.nodeId = nodeId;
  request.subject.cats = cats;
  return matter::crypto::newNodeOperationalCertificate(request, subjectKey, issuerCertificate, issuerKey, noc);
}

Error VantraCredentialsIssuer::generateControllerKeypair(matter::crypto::P256Keypair& keypair) {
  return keypair.initialize();
}

Error VantraCredentialsIssuer::GenerateControllerNOCChain(uint64_t nodeId, uint64_t fabricId,
                                                          const std::vector<uint32_t>& cats,
                                                          const matter::crypto::P256Keypair& keypair,
                                                          std::vector<uint8_t>& rcac, std::vector<uint8_t>& icac,
                                                          std::vector<uint8_t>& noc) {
  printStdout("GenerateControllerNOCChain\n");
  if (!initialized_ || storage_ == nullptr) return Error(errors::kIncorrectState);
  nodeId_ = nodeId;
  fabricId_ = fabricId;
  cats_ = cats;
  const bool hasRcac = readCertificate(kRcacStem, rcac).ok();
  noIca_ = !readCertificate(kIcacStem, icac).ok();
  // A new root key pair and its RCAC are stored together: a crash keeps both or neither.
  matter::StorageBatch newRoot;
  if (!hasRcac || noIca_) {
    if (Error e = loadOrCreateRootKeypair(newRoot); !e.ok()) return e;
  } else {
    if (Error e = readKeypair(kIntermediateKeyStem, intermediateKeypair_); !e.ok()) return e;
  }
  // Creates the RCAC when missing; a stored root must still be ours: its RCAC id is fixed.
  if (Error e = loadOrCreateRcac(newRoot, rcac); !e.ok()) return e;
  if (Error e = storage_->syncCommit(newRoot); !e.ok()) return e;
  return noIca_ ? signNoc(nodeId, fabricId, cats, keypair.pubkey(), rcac, rootKeypair_, noc)
                : signNoc(nodeId, fabricId, cats, keypair.pubkey(), icac, intermediateKeypair_, noc);
}

Error VantraCredentialsIssuer::GetIPK(std::span<uint8_t> out) {
  if (out.size() != kIpkLength) return Error(errors::kInvalidArgument);
  // One byte longer than an IPK, so that a stored value of 17 bytes is read with its real size and
  // fails the length test below, where a 16-byte buffer could not show the difference.
  std::array<uint8_t, kIpkLength + 1> stored{};
  uint16_t size = static_cast<uint16_t>(stored.size());
  const bool haveStored = storage_ != nullptr && storage_->syncGetKeyValue(storageKey(kIpkStem), stored.data(), size).ok() &&
                          size == kIpkLength;
  const auto fallback = defaultIpk();
  // The default stands in when storage is not set, when the read fails and when the stored length
  // is wrong, so a correctly sized `out` is always filled.
  std::copy_n(haveStored ? stored.begin() : fallback.begin(), kIpkLength, out.begin());
  std::fill(stored.begin(), stored.end(), 0);
  return Error();
}

Error VantraCredentialsIssuer::issueNOC(uint64_t nodeId, std::span<const uint8_t> csr,
                                        const std::vector<uint32_t>& cats, std::vector<uint8_t>& noc) {
  if (!initialized_ || storage_ == nullptr) return Error(errors::kIncorrectState);
  // A NOC outside a fabric (id 0) would be refused by every device.
  if (fabricId_ == 0) return Error(errors::kIncorrectState);
  std::vector<uint8_t> signingCertificate;
  // Without an ICAC in storage the root signs directly.
  noIca_ = !readCertificate(kIcacStem, signingCertificate).ok();
  if (noIca_) {
    if (Error e = readCertificate(kRcacStem, signingCertificate); !e.ok()) return e;
  }
  matter::crypto::P256Keypair signingKey;
  // Certificate and key are both read from storage for each request, so credentials replaced since
  // the last one take effect here. The key chosen must follow the certificate chosen above.
  if (Error e = readKeypair(noIca_ ? kRootKeyStem : kIntermediateKeyStem, signingKey); !e.ok()) return e;
  matter::crypto::P256PublicKey subjectKey{};
  // Checks the request's own signature, which shows that the requester holds the private key for
  // the public key about to be certified.
  if (Error e = matter::crypto::verifyCertificateSigningRequest(csr, subjectKey); !e.ok()) return e;
  return signNoc(nodeId, fabricId_, cats, subjectKey, signingCertificate, signingKey, noc);
}

Error VantraCredentialsIssuer::issueDeviceNOCChain(std::span<const uint8_t> csrElements, DeviceNOCChain& chain) {
  MATTER_LOG_PROGRESS(kModule, "Verifying Certificate Signing Request");
  std::span<const uint8_t> csr, nonce;
  if (Error e = matter::credentials::decodeNocsrElements(csrElements, csr, nonce); !e.ok()) return e;
  // The parts are gathered in a local, so `chain` stays unchanged if any step fails.
  DeviceNOCChain issued;
  // The empty list means that device certificates carry no CATs, unlike the controller's, whose
  // CATs come from its caller.
  if (Error e = issueNOC(nextNodeId_, csr, {}, issued.noc); !e.ok()) return e;
  if (Error e = readCertificate(kRcacStem, issued.rcac); !e.ok()) return e;
  // issueNOC has just set noIca_, so the chain includes the intermediate exactly when it signed
  // the device's certificate.
  if (!noIca_) {
    if (Error e = readCertificate(kIcacStem, issued.icac); !e.ok()) return e;
  }
  if (Error e = GetIPK(issued.ipk); !e.ok()) return e;
  chain = std::move(issued);
  issued.ipk.fill(0);  // an array is copied, not moved
  return Error();
}

Error VantraCredentialsIssuer::generateNOCChain(std::span<const uint8_t> csrElements, std::span<const uint8_t>,
                                                std::span<const uint8_t>, std::span<const uint8_t>,
                                                std::span<const uint8_t>, std::span<const uint8_t>,
                                                matter::Callback<matter::controller::OnNOCChainGeneration>* onCompletion) {
  printStdout("GenerateNOCChain\n");
  DeviceNOCChain chain;
  // A failure is reported by the return value alone: the completion is called only with a finished
  // chain.
  if (Error e = issueDeviceNOCChain(csrElements, chain); !e.ok()) return e;
  MATTER_LOG_PROGRESS(kModule, "Providing certificate chain to the commissioner");
  if (onCompletion != nullptr) {
    // Called before this method returns, with views into the local chain, so the receiver must
    // copy whatever it wants to keep. The IPK is wiped straight afterwards.
    onCompletion->function()(onCompletion->context(), Error(), chain.noc, chain.icac, chain.rcac,
                             std::span<const uint8_t>(chain.ipk), std::nullopt);
  }
  chain.ipk.fill(0);
  return Error();
}

Error VantraCredentialsIssuer::newIntermediateKeypairWithCsr(std::vector<uint8_t>& csr) {
  if (!initialized_ || storage_ == nullptr) return Error(errors::kIncorrectState);
  matter::crypto::P256Keypair keypair;
  matter::crypto::P256SerializedKeypair serialized;
  Error result = keypair.initialize();
  if (result.ok()) result = keypair.newCertificateSigningRequest(csr);
  if (result.ok()) result = keypair.serialize(serialized);
  if (result.ok()) {
    // The ICA key and ICAC in force stay until an install brings the ICAC of this key.
    matter::StorageBatch pending;
    pending.set(storageKey(kPendingIntermediateKeyStem), serialized.bytes);
    result = storage_->syncCommit(pending);
  }
  if (!result.ok()) {
    csr.clear();
    logFailure(result);
  }
  return result;
}

Error VantraCredentialsIssuer::getCertificate(const char* stem, std::span<uint8_t>& buffer) {
  // Room for the largest certificate is required up front, so a smaller buffer is refused even if
  // the stored certificate would fit in it.
  if (buffer.size() < kCertificateBufferSize) {
    buffer = buffer.first(0);
    return Error(errors::kInvalidArgument);
  }
  std::vector<uint8_t> stored;
  const Error read = readCertificate(stem, stored);
  // After a failed read `stored` is empty, so nothing is copied and the caller's span shrinks to
  // zero length.
  std::copy(stored.begin(), stored.end(), buffer.begin());
  buffer = buffer.first(stored.size());
  return read;
}

Error VantraCredentialsIssuer::GetRootCACertificate(std::span<uint8_t>& buffer) {
  const Error e = getCertificate(kRcacStem, buffer);
  if (!e.ok()) logFailure(e);
  return e;
}

// A failure is not logged here, unlike in the other two getters, because having no intermediate is
// a normal state for this issuer.
Error VantraCredentialsIssuer::GetIntermediateCACertificate(std::span<uint8_t>& buffer) {
  return getCertificate(kIcacStem, buffer);
}

Error VantraCredentialsIssuer::GetNodeOperationalCertificate(std::span<uint8_t>& buffer) {
  const Error e = getCertificate(kNocStem, buffer);
  if (!e.ok()) logFailure(e);
  return e;
}

Error VantraCredentialsIssuer::checkCredentialSet(std::span<const uint8_t> rcac, std::span<const uint8_t> icac,
                                                  std::span<const uint8_t> noc, bool& withPendingKey) {
  const Error refused(errors::kInvalidArgument);
  // The issuer signs under the ICAC (or the RCAC without one): it must hold that certificate's key,
  // for an ICAC the one in force or the one of the last intermediate CSR.
  const bool withIcac = !icac.empty();
  matter::crypto::P256PublicKey certifiedKey{};
  if (!matter::crypto::extractPublicKey(withIcac ? icac : rcac, certifiedKey).ok()) return refused;
  auto holdsKey = [&](const char* stem) {
    matter::crypto::P256Keypair caKey;
    return readKeypair(stem, caKey).ok() && certifiedKey == caKey.pubkey();
  };
  withPendingKey = withIcac && !holdsKey(kIntermediateKeyStem) && holdsKey(kPendingIntermediateKeyStem);
  if (!(withIcac ? withPendingKey || holdsKey(kIntermediateKeyStem) : holdsKey(kRootKeyStem))) {
    MATTER_LOG_ERROR(kModule, "The certificate's public key does not match the stored CA key");
    return refused;
  }
  matter::crypto::MatterDistinguishedName rootName;
  if (!matter::crypto::isSignedBy(rcac, rcac) || !matter::crypto::extractSubjectDN(rcac, rootName).ok() ||
      rootName.rcacId != kRcacId) {
    return refused;
  }
  if (withIcac && !matter::crypto::isSignedBy(icac, rcac)) return refused;
  if (!noc.empty() && !matter::crypto::isSignedBy(noc, withIcac ? icac : rcac)) return refused;
  return Error();
}

Error VantraCredentialsIssuer::SetControllerOperationalCredential(std::span<const uint8_t> rcac,
                                                                  std::span<const uint8_t> icac,
                                                                  std::span<const uint8_t> noc,
                                                                  std::span<const uint8_t> ipk) {
  if (rcac.empty() || (!ipk.empty() && ipk.size() != kIpkLength)) return Error(errors::kInvalidArgument);
  if (!initialized_ || storage_ == nullptr) return Error(errors::kIncorrectState);
  for (auto certificate : {rcac, icac, noc}) {
    if (certificate.size() > kCertificateBufferSize) return Error(errors::kInvalidArgument);
  }
  bool withPendingKey = false;
  if (Error e = checkCredentialSet(rcac, icac, noc, withPendingKey); !e.ok()) return e;
  // The whole set is one commit: a failure or a crash leaves every key as it was.
  matter::StorageBatch set;
  auto storeOrRemove = [&](const char* stem, std::span<const uint8_t> value) {
    if (value.empty()) {
      set.remove(storageKey(stem));
    } else {
      set.set(storageKey(stem), value);
    }
  };
  storeOrRemove(kRcacStem, rcac);
  storeOrRemove(kIcacStem, icac);
  storeOrRemove(kNocStem, noc);
  storeOrRemove(kIpkStem, ipk);
  if (withPendingKey) {
    matter::crypto::P256SerializedKeypair pendingKey;
    uint16_t size = static_cast<uint16_t>(pendingKey.bytes.size());
    const Error read = storage_->syncGetKeyValue(storageKey(kPendingIntermediateKeyStem), pendingKey.bytes.data(), size);
    if (!read.ok()) {
      logFailure(read);
      return read;
    }
    set.set(storageKey(kIntermediateKeyStem), std::span(pendingKey.bytes).first(size));
    set.remove(storageKey(kPendingIntermediateKeyStem));
  }
  const Error stored = storage_->syncCommit(set);
  if (!stored.ok()) logFailure(stored);
  return stored;
}

Error VantraCredentialsIssuer::obtainCsrNonce(std::span<uint8_t> nonce) {
  // Matter fixes the CSR nonce at 32 bytes, so any other size is refused and the span is left
  // untouched.
  if (nonce.size() != 32) return Error(errors::kInvalidArgument);
  return matter::crypto::drbgGetBytes(nonce);
}

}  // namespace unified

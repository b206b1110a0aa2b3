#include "unified-matter-sdk/credentials/VantraCredentialsIssuer.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include "platform/matter/core/Logging.h"
#include "platform/matter/crypto/MatterCertificates.h"
#include "unified-matter-sdk/util/StdoutLine.h"

namespace unified {
namespace {

namespace errors = matter::errors;
using matter::Error;

constexpr const char* kModule = "Controller";
constexpr const char* kRootKeyStem = "ExampleOpCredsCAKey";
constexpr const char* kIntermediateKeyStem = "ExampleOpCredsICAKey";
constexpr const char* kRcacStem = "ExampleCARootCert";
constexpr const char* kIcacStem = "ExampleCAIntermediateCert";
constexpr const char* kIpkStem = "IdentityProtectionKey";
// 2026-01-01T00:00:00Z, used when the real-time clock cannot be read.
constexpr uint64_t kFallbackUnixTime = 1767225600;
// The IPK used while none is stored. NORVO_MATTER_DEFAULT_IPK (32 hex digits) replaces it.
constexpr std::array<uint8_t, VantraCredentialsIssuer::kIpkLength> kBuiltInIpk = {
    0x4E, 0x6F, 0x72, 0x76, 0x6F, 0x56, 0x65, 0x73, 0x6B, 0x2D, 0x49, 0x50, 0x4B, 0x2D, 0x30, 0x31};

std::array<uint8_t, VantraCredentialsIssuer::kIpkLength> defaultIpk() {
  const char* hex = std::getenv("NORVO_MATTER_DEFAULT_IPK");
  std::array<uint8_t, VantraCredentialsIssuer::kIpkLength> key = kBuiltInIpk;
  if (hex == nullptr || std::string_view(hex).size() != 2 * key.size()) return kBuiltInIpk;
  for (size_t i = 0; i < key.size(); ++i) {
    // Two hex digits exactly: no sign, no space (which strtoul would take).
    const char* pair = hex + 2 * i;
    const auto [end, error] = std::from_chars(pair, pair + 2, key[i], 16);
    if (error != std::errc() || end != pair + 2) return kBuiltInIpk;
  }
  return key;
}

Error randomSerial(std::vector<uint8_t>& serial) {
  serial.assign(4, 0);
  if (Error e = matter::crypto::drbgGetBytes(serial); !e.ok()) return e;
  serial[0] &= 0x7F;  // a positive INTEGER
  if (serial[0] == 0) serial[0] = 1;
  return Error();
}

}  // namespace

VantraCredentialsIssuer::VantraCredentialsIssuer(uint32_t certificateValiditySeconds, uint64_t nextNodeId)
    : validity_(certificateValiditySeconds), nextNodeId_(nextNodeId) {}

Error VantraCredentialsIssuer::Initialize(uint64_t index, matter::PersistentStorageDelegate* storage) {
  index_ = index;
  storage_ = storage;
  timespec realTime{};
  uint64_t unixSeconds = 0;
  if (clock_gettime(CLOCK_REALTIME, &realTime) != 0) {
    const Error failure(errors::kInvalidTime);
    MATTER_LOG_ERROR(kModule, "Fail to get Real Time - Use default time %s", failure.text().c_str());
    unixSeconds = kFallbackUnixTime;
  } else {
    unixSeconds = static_cast<uint64_t>(realTime.tv_sec);
  }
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
  std::snprintf(key, sizeof key, "%s%lx", stem, static_cast<unsigned long>(index_));
  return key;
}

Error VantraCredentialsIssuer::readCertificate(const char* stem, std::vector<uint8_t>& out) {
  if (storage_ == nullptr) return Error(errors::kIncorrectState);
  out.assign(kCertificateBufferSize, 0);
  uint16_t size = kCertificateBufferSize;
  Error result = storage_->syncGetKeyValue(storageKey(stem), out.data(), size);
  out.resize(result.ok() ? size : 0);
  return result;
}

Error VantraCredentialsIssuer::loadOrCreateRootKeypair() {
  matter::crypto::P256SerializedKeypair serialized;
  uint16_t size = static_cast<uint16_t>(serialized.bytes.size());
  const std::string key = storageKey(kRootKeyStem);
  Error read = storage_->syncGetKeyValue(key, serialized.bytes.data(), size);
  if (read.ok()) return rootKeypair_.deserialize(std::span(serialized.bytes).first(size));
  MATTER_LOG_PROGRESS(kModule, "Couldn't get %s from storage: %s", key.c_str(), read.text().c_str());
  if (Error e = rootKeypair_.initialize(); !e.ok()) return e;
  if (Error e = rootKeypair_.serialize(serialized); !e.ok()) return e;
  return storage_->syncSetKeyValue(key, serialized.bytes.data(), static_cast<uint16_t>(serialized.bytes.size()));
}

Error VantraCredentialsIssuer::loadIntermediateKeypair() {
  matter::crypto::P256SerializedKeypair serialized;
  uint16_t size = static_cast<uint16_t>(serialized.bytes.size());
  if (Error e = storage_->syncGetKeyValue(storageKey(kIntermediateKeyStem), serialized.bytes.data(), size); !e.ok()) {
    return e;
  }
  return intermediateKeypair_.deserialize(std::span(serialized.bytes).first(size));
}

Error VantraCredentialsIssuer::loadOrCreateRcac() {
  std::vector<uint8_t> rcac;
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
  return storage_->syncSetKeyValue(storageKey(kRcacStem), rcac.data(), static_cast<uint16_t>(rcac.size()));
}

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
  const bool hasRcac = readCertificate(kRcacStem, rcac).ok();
  noIca_ = !readCertificate(kIcacStem, icac).ok();
  if (!hasRcac) {
    if (Error e = loadOrCreateRootKeypair(); !e.ok()) return e;
    if (Error e = loadOrCreateRcac(); !e.ok()) return e;
    if (Error e = readCertificate(kRcacStem, rcac); !e.ok()) return e;
  } else if (noIca_) {
    if (Error e = loadOrCreateRootKeypair(); !e.ok()) return e;
  } else {
    if (Error e = loadIntermediateKeypair(); !e.ok()) return e;
  }
  // A stored root must still be ours: its RCAC id is fixed.
  if (Error e = loadOrCreateRcac(); !e.ok()) return e;
  return noIca_ ? signNoc(nodeId, fabricId, cats, keypair.pubkey(), rcac, rootKeypair_, noc)
                : signNoc(nodeId, fabricId, cats, keypair.pubkey(), icac, intermediateKeypair_, noc);
}

Error VantraCredentialsIssuer::GetIPK(std::span<uint8_t> out) {
  if (out.size() != kIpkLength) return Error(errors::kInvalidArgument);
  std::array<uint8_t, kIpkLength + 1> stored{};
  uint16_t size = static_cast<uint16_t>(stored.size());
  const bool haveStored = storage_ != nullptr && storage_->syncGetKeyValue(storageKey(kIpkStem), stored.data(), size).ok() &&
                          size == kIpkLength;
  const auto fallback = defaultIpk();
  std::copy_n(haveStored ? stored.begin() : fallback.begin(), kIpkLength, out.begin());
  std::fill(stored.begin(), stored.end(), 0);
  return Error();
}

Error VantraCredentialsIssuer::generateNOCChain(std::span<const uint8_t>, std::span<const uint8_t>,
                                                std::span<const uint8_t>, std::span<const uint8_t>,
                                                std::span<const uint8_t>, std::span<const uint8_t>,
                                                matter::Callback<matter::controller::OnNOCChainGeneration>*) {
  return Error(errors::kNotImplemented);
}

Error VantraCredentialsIssuer::obtainCsrNonce(std::span<uint8_t> nonce) {
  if (nonce.size() != 32) return Error(errors::kInvalidArgument);
  return matter::crypto::drbgGetBytes(nonce);
}

}  // namespace unified

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/matter/core/Error.h"
#include "platform/matter/crypto/P256Keypair.h"

namespace matter::crypto {

// Seconds from the Unix epoch to the Matter epoch (2000-01-01T00:00:00Z).
inline constexpr uint64_t kMatterEpochOffsetSeconds = 946684800;

// The Matter attributes of a certificate's subject or issuer name: the operational ids, and the
// vendor and product ids of device attestation certificates.
struct MatterDistinguishedName {
  std::optional<uint64_t> nodeId;
  std::optional<uint64_t> fabricId;
  std::optional<uint64_t> rcacId;
  std::optional<uint64_t> icacId;
  std::vector<uint32_t> cats;  // CASE authenticated tags, at most three
  std::optional<uint16_t> vendorId;
  std::optional<uint16_t> productId;

  friend bool operator==(const MatterDistinguishedName&, const MatterDistinguishedName&) = default;
};

// What a new certificate carries besides its keys.
struct CertificateRequest {
  std::vector<uint8_t> serialNumber;  // big-endian, 1 to 20 bytes
  uint32_t validityStart = 0;         // Matter epoch seconds
  uint32_t validityEnd = 0;           // Matter epoch seconds
  MatterDistinguishedName subject;
};

// All functions are pure over their arguments and safe on any thread. Output certificates are
// DER X.509 v3 with ECDSA-SHA256 signatures.

// A self-signed root (RCAC) for `key` (subject = issuer = request.subject; CA, key usage
// keyCertSign and cRLSign).
Error newRootCertificate(const CertificateRequest& request, const P256Keypair& key, std::vector<uint8_t>& der);
// An intermediate (ICAC) for `subjectKey`, signed by `issuerKey` under the issuer certificate.
Error newIntermediateCertificate(const CertificateRequest& request, const P256PublicKey& subjectKey,
                                 std::span<const uint8_t> issuerCertificate, const P256Keypair& issuerKey,
                                 std::vector<uint8_t>& der);
// A device attestation certificate (DAC: not a CA; digitalSignature), signed under a PAI.
Error newDeviceAttestationCertificate(const CertificateRequest& request, const P256PublicKey& subjectKey,
                                      std::span<const uint8_t> issuerCertificate, const P256Keypair& issuerKey,
                                      std::vector<uint8_t>& der);
// A node operational certificate (NOC, not a CA; digitalSignature; client and server auth).
Error newNodeOperationalCertificate(const CertificateRequest& request, const P256PublicKey& subjectKey,
                                    std::span<const uint8_t> issuerCertificate, const P256Keypair& issuerKey,
                                    std::vector<uint8_t>& der);

// The 20-byte subject key identifier; kNotFound when the certificate has none, kInvalidArgument
// when it is not a certificate.
Error extractSubjectKeyId(std::span<const uint8_t> certificate, std::vector<uint8_t>& keyId);
// The Matter attributes of the subject name; kInvalidArgument for a malformed certificate.
Error extractSubjectDN(std::span<const uint8_t> certificate, MatterDistinguishedName& name);
// The subject's P-256 public key; kInvalidArgument when it has none.
Error extractPublicKey(std::span<const uint8_t> certificate, P256PublicKey& key);
// True when `certificate` carries a valid signature by `issuerCertificate`'s key.
bool isSignedBy(std::span<const uint8_t> certificate, std::span<const uint8_t> issuerCertificate);

// The fabric's 64-bit compressed id: HKDF-SHA256 over the root public key (without its 0x04
// prefix), salted with the big-endian fabric id, info "CompressedFabric", 8 bytes read big-endian.
Error generateCompressedFabricId(const P256PublicKey& rootPublicKey, uint64_t fabricId, uint64_t& compressedFabricId);

}  // namespace matter::crypto

#pragma once
// What a device presents for attestation besides its certificates: the attestation elements (a
// TLV structure with the certification declaration, the nonce, a timestamp and optional firmware
// information), and the certification declaration itself, a CMS signed message whose content is
// a TLV structure of certification elements. Also the stand-in's trusted declaration signers.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/matter/core/Error.h"
#include "platform/matter/crypto/P256Keypair.h"

namespace matter::credentials {

// The certification types of a declaration.
enum class CertificationType : uint8_t { kDevelopmentAndTest = 0, kProvisional = 1, kOfficial = 2 };

struct AttestationElements {
  std::vector<uint8_t> certificationDeclaration;  // the CMS envelope
  std::vector<uint8_t> attestationNonce;
  uint32_t timestamp = 0;
  std::vector<uint8_t> firmwareInformation;  // empty: none
};

struct CertificationElements {
  uint16_t formatVersion = 1;
  uint16_t vendorId = 0;
  std::vector<uint16_t> productIds;  // 1 to 100
  uint32_t deviceTypeId = 0;
  std::string certificateId;
  uint8_t securityLevel = 0;
  uint16_t securityInformation = 0;
  uint16_t versionNumber = 0;
  uint8_t certificationType = 0;  // a CertificationType
  std::optional<uint16_t> dacOriginVendorId;  // both or neither
  std::optional<uint16_t> dacOriginProductId;
  std::vector<std::array<uint8_t, 20>> authorizedPaaList;  // empty: any PAA
};

// Pure codecs, safe on any thread. Decoding refuses malformed or incomplete TLV with
// kInvalidArgument, never reading past the input.
Error decodeAttestationElements(std::span<const uint8_t> tlv, AttestationElements& out);
Error encodeAttestationElements(const AttestationElements& elements, std::vector<uint8_t>& tlv);
Error decodeCertificationElements(std::span<const uint8_t> tlv, CertificationElements& out);
Error encodeCertificationElements(const CertificationElements& elements, std::vector<uint8_t>& tlv);

// The certificates of the signers whose declarations are trusted, found by subject key
// identifier. Not synchronised: filled before use, then read on the Matter thread.
class CertificationDeclarationKeyStore {
 public:
  // Adds a signer's DER certificate; kInvalidArgument when it has no subject key identifier or
  // no P-256 key.
  Error addTrustedSigner(std::span<const uint8_t> certificate);
  // The certificate whose key identifier is `keyId`, or null.
  const std::vector<uint8_t>* findSigner(std::span<const uint8_t> keyId) const;

 private:
  struct Signer {
    std::vector<uint8_t> keyId;
    std::vector<uint8_t> certificate;
  };
  std::vector<Signer> signers_;
};

// Why a declaration's envelope is not accepted.
enum class DeclarationSignatureCheck : uint8_t { kValid, kNoKeyId, kSignerNotFound, kInvalidSignature, kInvalidFormat };

// Checks the CMS envelope of a declaration: one signer named by key identifier, found in `store`,
// whose ECDSA-SHA256 signature over the content holds. `content` receives the content (the
// certification elements) when it does. Safe on any thread.
DeclarationSignatureCheck verifyCertificationDeclaration(std::span<const uint8_t> envelope,
                                                         const CertificationDeclarationKeyStore& store,
                                                         std::vector<uint8_t>& content);

// A declaration signer the stand-in keeps: its key pair and self-signed certificate.
struct CertificationDeclarationSigner {
  crypto::P256Keypair keypair;
  std::vector<uint8_t> certificate;
};
// The signer whose declarations are always trusted, and the test signer, trusted only when the
// CD test key is enabled. Each is made once per process; safe for concurrent use once made.
const CertificationDeclarationSigner& getCertificationDeclarationSigner();
const CertificationDeclarationSigner& getTestCertificationDeclarationSigner();

// Wraps `content` in a CMS envelope signed by `signer` (named by key identifier, no certificates,
// no signed attributes), as devices present it. Safe on any thread.
Error signCertificationDeclaration(std::span<const uint8_t> content, const CertificationDeclarationSigner& signer,
                                   std::vector<uint8_t>& envelope);

}  // namespace matter::credentials

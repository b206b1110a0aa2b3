/*
 * Builds the attestation credentials of a simulated device and renders them as JSON. Each
 * certificate is signed with the key of the one above it, which fixes the order: root, PAI, then
 * DAC; the declaration is signed separately. One request object is altered from certificate to
 * certificate, and a failing step throws through require().
 */
#include "platform/matter/testing/DeviceAttestationMaterial.h"

#include <stdexcept>

#include "platform/matter/credentials/CertificationDeclaration.h"
#include "platform/matter/credentials/TestAttestationTrustStore.h"
#include "platform/matter/crypto/MatterCertificates.h"

namespace matter::testing {
namespace {

void require(Error e, const char* step) {
  if (!e.ok()) throw std::runtime_error(std::string(step) + ": " + e.text());
}

}  // namespace

std::string hexText(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    // High nibble first, so 0xA5 becomes "a5".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

DeviceAttestationMaterial makeDeviceAttestation(bool trusted) {
  const auto& store = credentials::getTestAttestationTrustStore();
  crypto::P256Keypair stranger, paiKey, dacKey;
  require(stranger.initialize(), "stranger key");
  require(paiKey.initialize(), "PAI key");
  require(dacKey.initialize(), "DAC key");
  crypto::CertificateRequest request;
  request.serialNumber = {1};
  request.validityStart = 0;
  request.validityEnd = 0xFFFFFFF0;
  request.subject.rcacId = 7;
  // The stranger root is made on each call, although it is used only when `trusted` is false.
  std::vector<uint8_t> strangerCert;
  require(crypto::newRootCertificate(request, stranger, strangerCert), "stranger root");
  // Certificate and key must come from the same choice, or the PAI's signature would not match its
  // issuer.
  const std::vector<uint8_t>& paa = trusted ? store.paaCertificate() : strangerCert;
  const crypto::P256Keypair& paaKey = trusted ? store.paaKeypair() : stranger;
  DeviceAttestationMaterial m;
  // Drops the root's identifier from the subject; serial number and validity carry over to the PAI
  // and DAC.
  request.subject = {};
  request.subject.vendorId = 0xFFF1;
  require(crypto::newIntermediateCertificate(request, paiKey.pubkey(), paa, paaKey, m.pai), "PAI");
  // The vendor ID set for the PAI is still in the request, so the DAC carries both vendor and
  // product.
  request.subject.productId = 0x8001;
  request.subject.nodeId = 9;
  request.subject.fabricId = 9;
  require(crypto::newNodeOperationalCertificate(request, dacKey.pubkey(), m.pai, paiKey, m.dac), "DAC");
  crypto::P256SerializedKeypair serialized;
  require(dacKey.serialize(serialized), "DAC key bytes");
  m.dacKey.assign(serialized.bytes.begin(), serialized.bytes.end());
  credentials::CertificationElements cd;
  // Vendor and product repeat those in the DAC's subject; change them together.
  cd.vendorId = 0xFFF1;
  cd.productIds = {0x8001};
  cd.deviceTypeId = 0x0100;
  cd.certificateId = "ZIG20142ZB330003-24";
  cd.certificationType = static_cast<uint8_t>(credentials::CertificationType::kOfficial);
  std::vector<uint8_t> content;
  require(credentials::encodeCertificationElements(cd, content), "declaration content");
  require(credentials::signCertificationDeclaration(content, credentials::getCertificationDeclarationSigner(),
                                                    m.declaration),
          "declaration");
  return m;
}

std::string attestationJson(const DeviceAttestationMaterial& m) {
  // The values are hex digits only, so they need no JSON escaping.
  return R"({"dac": ")" + hexText(m.dac) + R"(", "pai": ")" + hexText(m.pai) + R"(", "dacKey": ")" +
         hexText(m.dacKey) + R"(", "certificationDeclaration": ")" + hexText(m.declaration) + R"("})";
}

}  // namespace matter::testing

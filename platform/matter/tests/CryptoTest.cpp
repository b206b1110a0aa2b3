#include <gtest/gtest.h>

#include "platform/matter/crypto/MatterCertificates.h"
#include "platform/matter/crypto/P256Keypair.h"

namespace matter::crypto {
namespace {

std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

CertificateRequest request(MatterDistinguishedName subject) {
  CertificateRequest r;
  r.serialNumber = {0x01};
  r.validityStart = 820540800;  // 2026-01-01
  r.validityEnd = r.validityStart + 315360000;
  r.subject = std::move(subject);
  return r;
}

TEST(P256Keypair, SerializesAndRestoresTheSameKey) {
  P256Keypair key;
  ASSERT_TRUE(key.initialize().ok());
  P256SerializedKeypair serialized;
  ASSERT_TRUE(key.serialize(serialized).ok());
  P256Keypair restored;
  ASSERT_TRUE(restored.deserialize(serialized.bytes).ok());
  EXPECT_EQ(restored.pubkey(), key.pubkey());

  // A public half that does not belong to the private scalar is refused.
  P256Keypair other;
  ASSERT_TRUE(other.initialize().ok());
  std::copy(other.pubkey().begin(), other.pubkey().end(), serialized.bytes.begin());
  EXPECT_EQ(restored.deserialize(serialized.bytes).code(), errors::kInvalidArgument);
  EXPECT_EQ(restored.deserialize(std::span(serialized.bytes).first(96)).code(), errors::kInvalidArgument);
}

TEST(P256Keypair, CsrCarriesTheKeyAndTamperingIsCaught) {
  P256Keypair key;
  ASSERT_TRUE(key.initialize().ok());
  std::vector<uint8_t> csr;
  ASSERT_TRUE(key.newCertificateSigningRequest(csr).ok());
  P256PublicKey fromCsr{};
  ASSERT_TRUE(verifyCertificateSigningRequest(csr, fromCsr).ok());
  EXPECT_EQ(fromCsr, key.pubkey());
  csr[csr.size() - 5] ^= 0x01;
  EXPECT_FALSE(verifyCertificateSigningRequest(csr, fromCsr).ok());
}

TEST(MatterCertificates, RootAndNodeCertificatesChainAndCarryTheirIds) {
  P256Keypair root, node;
  ASSERT_TRUE(root.initialize().ok());
  ASSERT_TRUE(node.initialize().ok());
  MatterDistinguishedName rootName;
  rootName.rcacId = 1;
  std::vector<uint8_t> rcac, noc;
  ASSERT_TRUE(newRootCertificate(request(rootName), root, rcac).ok());
  MatterDistinguishedName nodeName;
  nodeName.fabricId = 0x2906C908D115D362;
  nodeName.nodeId = 0x00000000DEDEDEDE;
  nodeName.cats = {0x00010001};
  ASSERT_TRUE(newNodeOperationalCertificate(request(nodeName), node.pubkey(), rcac, root, noc).ok());

  EXPECT_TRUE(isSignedBy(noc, rcac));
  EXPECT_TRUE(isSignedBy(rcac, rcac));
  EXPECT_FALSE(isSignedBy(rcac, noc));
  MatterDistinguishedName read;
  ASSERT_TRUE(extractSubjectDN(noc, read).ok());
  EXPECT_EQ(read, nodeName);
  ASSERT_TRUE(extractSubjectDN(rcac, read).ok());
  EXPECT_EQ(read, rootName);
  P256PublicKey key{};
  ASSERT_TRUE(extractPublicKey(noc, key).ok());
  EXPECT_EQ(key, node.pubkey());
  std::vector<uint8_t> skid;
  ASSERT_TRUE(extractSubjectKeyId(rcac, skid).ok());
  EXPECT_EQ(skid.size(), 20u);
  EXPECT_EQ(extractSubjectKeyId(std::vector<uint8_t>{0x30, 0x01}, skid).code(), errors::kInvalidArgument);
}

TEST(MatterCertificates, CompressedFabricIdMatchesThePublishedExample) {
  // The worked example for compressed fabric identifiers published with the Matter standard.
  const auto root = fromHex(
      "044a9f42b1ca4840d37292bbc7f6a7e11e22200c976fc900dbc98a7a383a641cb8254a2e56d4e295a847943b4e3897c4a773e930277b4d9fbede8a052686bfacfa");
  P256PublicKey key{};
  std::copy(root.begin(), root.end(), key.begin());
  uint64_t compressed = 0;
  ASSERT_TRUE(generateCompressedFabricId(key, 0x2906C908D115D362, compressed).ok());
  EXPECT_EQ(compressed, 0x87E1B004E235A130u);
}

}  // namespace
}  // namespace matter::crypto

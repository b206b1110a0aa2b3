/*
 * Checks the key, certificate and declaration code against itself, against a published example and
 * against the openssl command. Certificates are issued from fresh P-256 keys, then read back,
 * checked for their signatures and converted to the compact TLV form and back to DER. Damaged,
 * shortened or extended input has to be refused with an error. The tests that use openssl exchange
 * files with it in a temporary folder, so they need that command to be available.
 */
#include <gtest/gtest.h>

#include "platform/macos/foundation/testing/TestFiles.h"
#include "platform/matter/credentials/CertificationDeclaration.h"
#include "platform/matter/crypto/CertificateTlv.h"
#include "platform/matter/crypto/MatterCertificates.h"
#include "platform/matter/crypto/P256Keypair.h"
#include "platform/matter/testing/OpensslCommand.h"

namespace matter::crypto {
namespace {

// Turns each pair of digits into one byte, so "044a" gives 0x04, 0x4a. A single digit left at the
// end is dropped, and std::stoi throws if a pair does not start with a hex digit.
std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Times count seconds from the start of 2000. The validity is 3650 days of 86400 seconds, so it
// ends in late 2035, before the year 2050 at which DER changes its time format.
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
  // The public key sits at the front of the serialized form, so this swaps in the other key's
  // public half and leaves the private scalar as it was.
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
  // A request ends with its signature, so this bit lies inside the signature value. The DER
  // lengths stay right, and it is the signature check that has to notice the change.
  csr[csr.size() - 5] ^= 0x01;
  EXPECT_FALSE(verifyCertificateSigningRequest(csr, fromCsr).ok());
}

// The root signs both certificates, its own included. The ids, the key and the key identifier are
// then read back out of the encoded bytes.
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
  // The order of arguments matters: the certificate comes first and its issuer second. The node's
  // key did not sign the root.
  EXPECT_FALSE(isSignedBy(rcac, noc));
  MatterDistinguishedName read;
  ASSERT_TRUE(extractSubjectDN(noc, read).ok());
  EXPECT_EQ(read, nodeName);
  // Reuses the name filled from the NOC. It equals rootName only if extraction also clears the
  // fabric id, node id and tags left from before.
  ASSERT_TRUE(extractSubjectDN(rcac, read).ok());
  EXPECT_EQ(read, rootName);
  P256PublicKey key{};
  ASSERT_TRUE(extractPublicKey(noc, key).ok());
  EXPECT_EQ(key, node.pubkey());
  std::vector<uint8_t> skid;
  ASSERT_TRUE(extractSubjectKeyId(rcac, skid).ok());
  // 20 bytes is the length of a SHA-1 digest, the usual form of a subject key identifier.
  EXPECT_EQ(skid.size(), 20u);
  // A DER sequence that announces one byte of content and then ends, so a parser trusting the
  // length would read past the input.
  EXPECT_EQ(extractSubjectKeyId(std::vector<uint8_t>{0x30, 0x01}, skid).code(), errors::kInvalidArgument);
}

TEST(MatterCertificates, CompressedFabricIdMatchesThePublishedExample) {
  // The worked example for compressed fabric identifiers published with the Matter standard.
  const auto root = fromHex(
      "044a9f42b1ca4840d37292bbc7f6a7e11e22200c976fc900dbc98a7a383a641cb8254a2e56d4e295a847943b4e3897c4a773e930277b4d9fbede8a052686bfacfa");
  P256PublicKey key{};
  // std::copy does not check the size of its target, so the hex text must decode to exactly as
  // many bytes as a public key holds.
  std::copy(root.begin(), root.end(), key.begin());
  uint64_t compressed = 0;
  ASSERT_TRUE(generateCompressedFabricId(key, 0x2906C908D115D362, compressed).ok());
  EXPECT_EQ(compressed, 0x87E1B004E235A130u);
}

// The operational certificates the controller issues: converting each to TLV and back gives the same
// DER, and the signature still verifies.
TEST(CertificateTlv, OperationalCertificatesComeBackByteForByte) {
  // Uses a three-level chain, so that root, intermediate and node subjects and both signing keys
  // pass through the conversion.
  P256Keypair root, intermediate, node;
  ASSERT_TRUE(root.initialize().ok());
  ASSERT_TRUE(intermediate.initialize().ok());
  ASSERT_TRUE(node.initialize().ok());
  MatterDistinguishedName rootName, icaName, nodeName;
  rootName.rcacId = 1;
  icaName.icacId = 0xCACACACA00000002;
  nodeName.fabricId = 0x2906C908D115D362;
  nodeName.nodeId = 0xDEDEDEDE00010001;
  nodeName.cats = {0x00010001, 0xABCD0002};
  CertificateRequest late = request(icaName);
  late.validityEnd = 0xF0000000;  // after 2050: GeneralizedTime
  // A serial number of several bytes. The top bit of 0x7F is clear, so the DER integer needs no
  // leading zero byte.
  late.serialNumber = {0x7F, 0xFF, 0x01, 0x02};
  std::vector<uint8_t> rcac, icac, noc;
  ASSERT_TRUE(newRootCertificate(request(rootName), root, rcac).ok());
  ASSERT_TRUE(newIntermediateCertificate(late, intermediate.pubkey(), rcac, root, icac).ok());
  // Issued under the intermediate and signed with its key, so the issuer name in the NOC is the
  // ICAC's subject and not the root's.
  ASSERT_TRUE(newNodeOperationalCertificate(request(nodeName), node.pubkey(), icac, intermediate, noc).ok());
  for (const auto* certificate : {&rcac, &icac, &noc}) {
    std::vector<uint8_t> tlv, der;
    ASSERT_TRUE(convertX509ToMatterTlv(*certificate, tlv).ok());
    EXPECT_LT(tlv.size(), certificate->size());
    ASSERT_TRUE(convertMatterTlvToX509(tlv, der).ok());
    // Equality of bytes is needed and not just of meaning: the signature covers the DER encoding,
    // so one byte encoded differently would make it fail.
    EXPECT_EQ(der, *certificate);
  }
  std::vector<uint8_t> tlv, der;
  ASSERT_TRUE(convertX509ToMatterTlv(noc, tlv).ok());
  // Every cut of the TLV form is refused without reading past it.
  for (size_t length = 0; length < tlv.size(); ++length) {
    EXPECT_FALSE(convertMatterTlvToX509(std::span(tlv).first(length), der).ok()) << length;
  }
  // Extra data at the end is refused too, so a certificate has just one accepted TLV length.
  std::vector<uint8_t> longer = tlv;
  longer.push_back(0x14);  // an element after the certificate
  EXPECT_EQ(convertMatterTlvToX509(longer, der).code(), errors::kInvalidArgument);
  // The outer DER sequence still announces the full length, one byte more than is left.
  EXPECT_EQ(convertX509ToMatterTlv(std::vector<uint8_t>(noc.begin(), noc.end() - 1), tlv).code(),
            errors::kInvalidArgument);
}

// Certificates made by the openssl command: what the TLV form carries converts and comes back;
// what it cannot carry is refused rather than changed.
TEST(CertificateTlv, ForeignCertificatesConvertOrAreRefused) {
  platform::macos::testing::TemporaryFolder folder;
  const std::string dir = folder.path().string();
  using matter::testing::openssl;
  // Both keys are made once and shared by the cases, which pick one by name through the key field.
  openssl({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", dir + "/p256.pem"});
  openssl({"ecparam", "-name", "secp384r1", "-genkey", "-noout", "-out", dir + "/p384.pem"});
  struct Case {
    const char* what;
    const char* key;
    const char* subject;
    const char* extensions;
    // An expected value of 0 means the certificate converts and must come back unchanged. Other
    // values are the error code of the refusal.
    uint32_t expected;
  };
  // The first case stays within what TLV can express, with the alternative name carried as a
  // further extension. The others each need something it has no place for: a key usage that is not
  // critical, another curve, a grouped name part, or an authority key id with more than the key
  // identifier.
  const Case cases[] = {
      {"standard names, CA with a path length, a further extension", "p256", "/CN=Test CA/O=Norvo/C=CH",
       "basicConstraints=critical,CA:TRUE,pathlen:1\nkeyUsage=critical,keyCertSign,cRLSign\n"
       "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid:always\nsubjectAltName=DNS:example.org",
       0},
      {"key usage not critical", "p256", "/CN=Test", "basicConstraints=critical,CA:TRUE\nkeyUsage=keyCertSign",
       errors::kUnsupportedCertFormat},
      {"P-384 key", "p384", "/CN=Test", "basicConstraints=critical,CA:TRUE", errors::kUnsupportedCertFormat},
      {"two attributes in one name part", "p256", "/CN=Test+O=Norvo", "basicConstraints=critical,CA:TRUE",
       errors::kUnsupportedCertFormat},
      {"authority key id with issuer and serial", "p256", "/CN=Test",
       "basicConstraints=critical,CA:TRUE\nauthorityKeyIdentifier=keyid:always,issuer:always",
       errors::kUnsupportedCertFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string config = dir + "/req.cnf";
    // The dn section is empty because the subject is given on the command line. The case's
    // extensions go last, so that they fall into the ext section.
    const std::string text = std::string("[req]\ndistinguished_name=dn\nx509_extensions=ext\nstring_mask=utf8only\n"
                                         "[dn]\n[ext]\n") + c.extensions + "\n";
    platform::macos::testing::writeFileText(config, text);
    // Makes a self-signed certificate. The -multivalue-rdn option asks for "+" to join two
    // attributes into one name part, which the fourth case depends on. Each round overwrites the
    // configuration and the certificate.
    openssl({"req", "-x509", "-new", "-config", config, "-key", dir + "/" + c.key + ".pem", "-subj", c.subject,
             "-multivalue-rdn", "-days", "30", "-sha256", "-outform", "DER", "-out", dir + "/cert.der"});
    const std::vector<uint8_t> der = matter::testing::readFileBytes(dir + "/cert.der");
    std::vector<uint8_t> tlv, back;
    const Error converted = convertX509ToMatterTlv(der, tlv);
    EXPECT_EQ(converted.code(), c.expected);
    // A refused certificate has no TLV to convert back, so its case ends with the check of the
    // error code.
    if (!converted.ok()) continue;
    ASSERT_TRUE(convertMatterTlvToX509(tlv, back).ok());
    EXPECT_EQ(back, der);
  }
}

// The declarations simulated devices present: the stand-in's signer makes an envelope that the
// openssl command verifies, and the elements come back as they were encoded.
TEST(CertificationDeclaration, StandInEnvelopeVerifiesWithOpensslAndElementsRoundTrip) {
  credentials::CertificationElements cd;
  cd.vendorId = 0xFFF1;
  cd.productIds = {0x8000, 0x8001};
  cd.deviceTypeId = 0x0016;
  cd.certificateId = "ZIG20142ZB330003-24";
  cd.certificationType = 2;
  cd.dacOriginVendorId = 0xFFF1;
  cd.dacOriginProductId = 0x8000;
  // One entry puts the authorized PAA list into the encoded content as well.
  cd.authorizedPaaList.push_back({});
  std::vector<uint8_t> content, envelope, verified;
  ASSERT_TRUE(credentials::encodeCertificationElements(cd, content).ok());
  const auto& signer = credentials::getCertificationDeclarationSigner();
  ASSERT_TRUE(credentials::signCertificationDeclaration(content, signer, envelope).ok());

  platform::macos::testing::TemporaryFolder folder;
  const std::string dir = folder.path().string();
  matter::testing::writeFileBytes(dir + "/cd.der", envelope);
  matter::testing::writeFileBytes(dir + "/signer.der", signer.certificate);
  matter::testing::openssl({"x509", "-inform", "DER", "-in", dir + "/signer.der", "-out", dir + "/signer.pem"});
  // With -noverify openssl skips the check of the signer's certificate chain but still checks the
  // signature. With -binary it leaves the content bytes alone, so they can be compared with what
  // was signed.
  matter::testing::openssl({"cms", "-verify", "-inform", "DER", "-in", dir + "/cd.der", "-binary", "-noverify",
                            "-certfile", dir + "/signer.pem", "-out", dir + "/content.tlv"});
  EXPECT_EQ(matter::testing::readFileBytes(dir + "/content.tlv"), content);

  credentials::CertificationDeclarationKeyStore store;
  // The store is still empty, so a correctly signed envelope is reported as having an unknown
  // signer and not as badly signed.
  EXPECT_EQ(credentials::verifyCertificationDeclaration(envelope, store, verified),
            credentials::DeclarationSignatureCheck::kSignerNotFound);
  ASSERT_TRUE(store.addTrustedSigner(signer.certificate).ok());
  ASSERT_EQ(credentials::verifyCertificationDeclaration(envelope, store, verified),
            credentials::DeclarationSignatureCheck::kValid);
  EXPECT_EQ(verified, content);
  credentials::CertificationElements decoded;
  ASSERT_TRUE(credentials::decodeCertificationElements(verified, decoded).ok());
  std::vector<uint8_t> again;
  // Encoding the decoded elements again compares all that encoding writes at once: a value lost or
  // changed in decoding would alter the bytes.
  ASSERT_TRUE(credentials::encodeCertificationElements(decoded, again).ok());
  EXPECT_EQ(again, content);
  for (size_t length = 0; length < content.size(); ++length) {
    EXPECT_FALSE(credentials::decodeCertificationElements(std::span(content).first(length), decoded).ok()) << length;
  }
  // The signer is in the store by now, so the result comes from the damaged envelope. One missing
  // byte breaks its structure, which is reported as a format error and not as a bad signature.
  EXPECT_EQ(credentials::verifyCertificationDeclaration(std::span(envelope).first(envelope.size() - 1), store, verified),
            credentials::DeclarationSignatureCheck::kInvalidFormat);
}

}  // namespace
}  // namespace matter::crypto

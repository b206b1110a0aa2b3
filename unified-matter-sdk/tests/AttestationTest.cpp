/*
 * Builds a small certificate hierarchy in a temporary folder and puts each device of a table
 * through CertifiedDACVerifier. For each row the test encodes the attestation elements, signs them
 * together with the challenge using the DAC key, and hands everything to the verifier, which looks
 * for the root through TrustStoreBridge and PaaStore. The verdict comes back through a promise
 * along with the thread it arrived on, so the test thread can wait for it. Keys must exist before
 * certificates, and issuers before what they issue.
 */
#include <gtest/gtest.h>
#include <openssl/ecdsa.h>

#include <future>
#include <map>

#include "platform/logging/LogCapture.h"
#include "platform/matter/credentials/CertificationDeclaration.h"
#include "platform/matter/crypto/MatterCertificates.h"
#include "platform/matter/testing/OpensslCommand.h"
#include "unified-matter-sdk/credentials/CertifiedDACVerifier.h"
#include "unified-matter-sdk/credentials/TrustStoreBridge.h"
#include "unified-matter-sdk/tests/MatterThreadFixture.h"

// Device attestation on certificates and declarations made by the openssl command: one table of
// devices and the result the commissioner's verifier gives each.

namespace unified {
namespace {

using matter::credentials::AttestationVerificationResult;
using matter::testing::openssl;
using Bytes = std::vector<uint8_t>;
using Result = AttestationVerificationResult;

// The oids section lets subject strings use matterVid and matterPid as attribute names. The last
// three sections are extension sets picked by name: pathlen:1 leaves room for one intermediate
// below the root, pathlen:0 for none, and the device certificate is no CA at all.
constexpr const char* kConfig =
    "oid_section=oids\n[oids]\nmatterVid=1.3.6.1.4.1.37244.2.1\nmatterPid=1.3.6.1.4.1.37244.2.2\n"
    "[req]\ndistinguished_name=dn\nstring_mask=utf8only\n[dn]\n"
    "[paa]\nbasicConstraints=critical,CA:TRUE,pathlen:1\nkeyUsage=critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid:always\n"
    "[pai]\nbasicConstraints=critical,CA:TRUE,pathlen:0\nkeyUsage=critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid:always\n"
    "[dac]\nbasicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
    "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid:always\n";

// The daemon's side of the trust store: PAAs by subject key identifier.
class PaaStore final : public TrustStoreDelegate {
 public:
  // The key is read from the certificate itself, so it matches what a lookup asks for. A failed
  // ASSERT leaves only this helper, not the calling test.
  void add(const Bytes& certificate) {
    Bytes skid;
    ASSERT_TRUE(extractSubjectKeyId(certificate, skid));
    paas_[skid] = certificate;
  }
  bool findPaaBySkid(const std::vector<uint8_t>& skid, std::vector<uint8_t>& certificate) override {
    auto found = paas_.find(skid);
    // An unknown identifier leaves certificate untouched.
    if (found == paas_.end()) return false;
    certificate = found->second;
    return true;
  }

 private:
  std::map<Bytes, Bytes> paas_;
};

// Certificates, keys and declarations made once for the whole table, with the openssl command.
class Material {
 public:
  // Order matters: openssl reads the configuration, the keys and the issuer's files from disk, so
  // each has to be written before the step that uses it.
  Material() {
    platform::macos::testing::writeFileText(path("openssl.cnf"), kConfig);
    for (const char* key : {"paa", "pai", "dac", "other-paa", "other-pai", "signer", "stranger"}) {
      openssl({"ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", path(std::string(key) + ".key")});
    }
    selfSigned("paa", "/CN=Test PAA/matterVid=FFF1", "paa");
    selfSigned("other-paa", "/CN=Unknown PAA/matterVid=FFF1", "paa");
    // The declaration signers use the root's extension set, which gives them the subject key
    // identifier that signing with -keyid needs.
    selfSigned("signer", "/CN=CD Signer", "paa");
    selfSigned("stranger", "/CN=Stranger", "paa");
    issued("pai", "pai", "/CN=Test PAI/matterVid=FFF1/matterPid=8000", "paa", "pai", "30");
    issued("other-pai", "other-pai", "/CN=Other PAI/matterVid=FFF1/matterPid=8000", "other-paa", "pai", "30");
    issued("dac", "dac", "/CN=Test DAC/matterVid=FFF1/matterPid=8000", "pai", "dac", "30");
    // This certificate and other-dac reuse the key of "dac". Since signWithDacKey() signs with
    // that one key, the attestation signature stays valid in those rows and only the chain is at
    // fault. The -1 days put the end of validity in the past.
    issued("expired-dac", "dac", "/CN=Old DAC/matterVid=FFF1/matterPid=8000", "pai", "dac", "-1");
    issued("other-dac", "dac", "/CN=Far DAC/matterVid=FFF1/matterPid=8000", "other-pai", "dac", "30");
  }

  Bytes der(const std::string& name) {
    openssl({"x509", "-in", path(name + ".pem"), "-outform", "DER", "-out", path(name + ".der")});
    return matter::testing::readFileBytes(path(name + ".der"));
  }

  // A declaration for `vendorId`/product 0x8000 of `type`, signed by `signer` with openssl cms.
  Bytes declaration(uint8_t type, const std::string& signer, uint16_t vendorId = 0xFFF1) {
    matter::credentials::CertificationElements cd;
    cd.vendorId = vendorId;
    // The device reports 0x8000, one of two listed products, so the verifier has to search the
    // list.
    cd.productIds = {0x8000, 0x8001};
    cd.deviceTypeId = 0x0016;
    cd.certificateId = "ZIG20142ZB330003-24";
    // In the table below, 0 is a development, 1 a provisional and 2 an official declaration.
    cd.certificationType = type;
    Bytes content;
    EXPECT_TRUE(matter::credentials::encodeCertificationElements(cd, content).ok());
    matter::testing::writeFileBytes(path("cd.tlv"), content);
    // The content is embedded (-nodetach) and kept byte for byte (-binary). The signer is named by
    // key identifier and its certificate left out (-nocerts), so the verifier must find it among
    // its own trusted signers. With -noattr the signature covers the content directly.
    openssl({"cms", "-sign", "-in", path("cd.tlv"), "-binary", "-nodetach", "-outform", "DER", "-signer",
             path(signer + ".pem"), "-inkey", path(signer + ".key"), "-keyid", "-md", "sha256", "-nocerts", "-noattr",
             "-out", path("cd.der")});
    return matter::testing::readFileBytes(path("cd.der"));
  }

  // The DAC key's raw (r || s) ECDSA-SHA256 signature over `message`, made by openssl.
  Bytes signWithDacKey(const Bytes& message) {
    matter::testing::writeFileBytes(path("message.bin"), message);
    openssl({"dgst", "-sha256", "-sign", path("dac.key"), "-out", path("signature.der"), path("message.bin")});
    const Bytes der = matter::testing::readFileBytes(path("signature.der"));
    // d2i_ECDSA_SIG moves the pointer it is given, so it gets a copy.
    const unsigned char* cursor = der.data();
    ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(der.size()));
    // openssl writes DER, where r and s vary in length, while the raw form needs 32 bytes each.
    // Padding keeps s at offset 32: an r of 31 bytes gets one leading zero. If parsing fails, the
    // result stays 64 zero bytes.
    Bytes raw(64);
    if (signature != nullptr) {
      BN_bn2binpad(ECDSA_SIG_get0_r(signature), raw.data(), 32);
      BN_bn2binpad(ECDSA_SIG_get0_s(signature), raw.data() + 32, 32);
    }
    ECDSA_SIG_free(signature);
    return raw;
  }

 private:
  std::string path(const std::string& name) const { return (folder_.path() / name).string(); }
  void selfSigned(const std::string& name, const std::string& subject, const std::string& section) {
    openssl({"req", "-new", "-x509", "-config", path("openssl.cnf"), "-extensions", section, "-key", path(name + ".key"),
             "-subj", subject, "-days", "30", "-out", path(name + ".pem")});
  }
  // The key is named separately from the certificate so that several certificates can share one.
  void issued(const std::string& name, const std::string& key, const std::string& subject, const std::string& issuer,
              const std::string& section, const std::string& days) {
    openssl({"req", "-new", "-config", path("openssl.cnf"), "-key", path(key + ".key"), "-subj", subject, "-out",
             path(name + ".csr")});
    // The extensions are given here, at signing, since the request does not carry them. The fixed
    // serial saves keeping a serial file.
    openssl({"x509", "-req", "-in", path(name + ".csr"), "-CA", path(issuer + ".pem"), "-CAkey", path(issuer + ".key"),
             "-set_serial", "7", "-extfile", path("openssl.cnf"), "-extensions", section, "-days", days, "-out",
             path(name + ".pem")});
  }

  platform::macos::testing::TemporaryFolder folder_;
};

class AttestationTest : public testing::MatterThreadTest {};

TEST_F(AttestationTest, TheVerifierJudgesEachDeviceAsItsChainAndDeclarationDeserve) {
  Material material;
  PaaStore paas;
  // Only this root is added, so a chain that ends in other-paa finds no match.
  paas.add(material.der("paa"));
  TrustStoreBridge trustStore(&paas);
  const Bytes dac = material.der("dac"), pai = material.der("pai");
  const Bytes official = material.declaration(2, "signer");
  // Flipping one bit leaves the DER lengths intact, so the declaration still parses and fails at
  // its signature, not as malformed input.
  Bytes altered = official;
  altered.back() ^= 0x01;  // the last byte of the envelope is the signature's

  struct Case {
    const char* what;
    Bytes dac;
    Bytes pai;
    Bytes declaration;
    uint16_t vendorId;
    // Goes to the verifier's constructor. The same provisional declaration is refused with false
    // and accepted with true.
    bool allowDevelopmentProduct;
    // When false, the elements carry 32 zero bytes while the verifier is still told to expect the
    // 0x4E nonce.
    bool nonceMatches;
    Result expected;
    const char* errorLine = nullptr;  // logged at error level, when one is
  };
  const Case cases[] = {
      {"trusted chain, official declaration", dac, pai, official, 0xFFF1, false, true, Result::kSuccess},
      {"PAA not in the trust store", material.der("other-dac"), material.der("other-pai"), official, 0xFFF1, false, true,
       Result::kPaaNotFound},
      {"expired DAC", material.der("expired-dac"), pai, official, 0xFFF1, false, true, Result::kDacExpired},
      {"device reports another vendor id", dac, pai, official, 0xFFF2, false, true, Result::kDacVendorIdMismatch},
      {"nonce is not the one asked for", dac, pai, official, 0xFFF1, false, false, Result::kAttestationNonceMismatch},
      {"declaration by an unknown signer", dac, pai, material.declaration(2, "stranger"), 0xFFF1, false, true,
       Result::kCertificationDeclarationNoCertificateFound},
      {"declaration signature altered", dac, pai, altered, 0xFFF1, false, true,
       Result::kCertificationDeclarationInvalidSignature},
      {"declaration for another vendor", dac, pai, material.declaration(2, "signer", 0xFFF3), 0xFFF1, false, true,
       Result::kCertificationDeclarationInvalidVendorId},
      {"development declaration", dac, pai, material.declaration(0, "signer"), 0xFFF1, false, true,
       Result::kAttestationElementsMalformed, "Device is not certified yet. (0)"},
      {"provisional declaration", dac, pai, material.declaration(1, "signer"), 0xFFF1, false, true,
       Result::kAttestationElementsMalformed, "Device is not certified yet. (1)"},
      {"provisional declaration, development products allowed", dac, pai, material.declaration(1, "signer"), 0xFFF1,
       true, true, Result::kSuccess},
  };
  const Bytes signerCertificate = material.der("signer");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each row because the development flag is fixed at construction. Each one
    // therefore needs the signer added again, and the stranger is never added.
    CertifiedDACVerifier verifier(/*enableCdTestKey=*/false, c.allowDevelopmentProduct, &trustStore, nullptr);
    ASSERT_TRUE(verifier.getCertificationDeclarationTrustStore()->addTrustedSigner(signerCertificate).ok());
    const Bytes nonce(32, 0x4E), challenge(16, 0xC4);
    matter::credentials::AttestationElements elements;
    elements.certificationDeclaration = c.declaration;
    elements.attestationNonce = c.nonceMatches ? nonce : Bytes(32, 0x00);
    Bytes encoded;
    ASSERT_TRUE(matter::credentials::encodeAttestationElements(elements, encoded).ok());
    Bytes message = encoded;
    // The signature covers the elements followed by the 16-byte challenge, which is not part of
    // the elements and travels separately. Signing after the nonce is chosen keeps the signature
    // valid in the mismatch row.
    message.insert(message.end(), challenge.begin(), challenge.end());
    const Bytes signature = material.signWithDacKey(message);

    matter::credentials::AttestationInfo info{encoded, challenge, signature, c.pai, c.dac, nonce, c.vendorId, 0x8000};
    std::promise<std::pair<Result, bool>> outcome;
    // Captures nothing, so it can serve as a plain function pointer; the promise reaches it
    // through the context argument.
    auto onVerified = [](void* context, const matter::credentials::AttestationInfo&, Result result) {
      static_cast<std::promise<std::pair<Result, bool>>*>(context)->set_value(
          {result, matter::system::PlatformMgr().isEventLoopThread()});
    };
    matter::Callback<matter::credentials::OnAttestationInformationVerification> completion(onVerified, &outcome);
    ::platform::logging::LogCapture capture;
    // The answer may come after this returns. The info buffers, the promise and the callback are
    // locals of this iteration, so the wait below has to finish before they go.
    verifier.verifyAttestationInformation(info, &completion);
    auto future = outcome.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [result, onMatterThread] = future.get();
    EXPECT_EQ(static_cast<int>(result), static_cast<int>(c.expected));
    EXPECT_TRUE(onMatterThread);
    if (c.errorLine != nullptr) {
      EXPECT_TRUE(capture.contains(c.errorLine));
    }
  }
}

}  // namespace
}  // namespace unified

// The revocation check over an attestation chain made with the openssl command (PAA, PAI, DAC),
// with revocation sets written from what openssl reads back from the certificates.

#include "matter-daemon/RevocationDelegate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/logging/LogCapture.h"
#include "matter-daemon/tests/OpensslCertificates.h"
#include "platform/macos/foundation/testing/TestFiles.h"
#include "platform/matter/core/Base64.h"

namespace matterd::test {
namespace {

// Public, so that the table rows below can reach the chain.
class RevocationDelegateTest : public ::testing::Test {
 public:
  void SetUp() override {
    OpensslCertificates openssl(folder_.path());
    paa_ = openssl.make({.name = "Test PAA", .serialHex = "01"});
    pai_ = openssl.make({.name = "Test PAI", .profile = "pai", .serialHex = "0A0B", .issuer = &paa_});
    dac_ = openssl.make({.name = "Test DAC", .profile = "dac", .serialHex = "ABCD", .issuer = &pai_});
    otherPai_ = openssl.make(
        {.name = "Test PAI", .profile = "pai", .serialHex = "0C", .issuer = &paa_, .file = "other PAI"});
    delegatedSigner_ =
        openssl.make({.name = "CRL signer", .profile = "dac", .serialHex = "0D", .issuer = &pai_});
    ASSERT_EQ(openssl.serialHex(dac_), "ABCD");
    ASSERT_EQ(openssl.serialHex(pai_), "0A0B");
    info_.dacDer = dac_.der;
    info_.paiDer = pai_.der;

    // The set that revokes the DAC, signed by its PAI, and the one that revokes the PAI.
    dacSet_ = {openssl.authorityKeyIdHex(dac_), matter::base64Encode(commonNameDer("Test PAI")),
               {"0001", "ABCD"}, matter::base64Encode(pai_.der), std::nullopt};
    paiSet_ = {openssl.authorityKeyIdHex(pai_), matter::base64Encode(commonNameDer("Test PAA")),
               {"0A0B"}, matter::base64Encode(paa_.der), std::nullopt};
    ASSERT_EQ(dacSet_.issuerSubjectKeyId, openssl.subjectKeyIdHex(pai_));
  }

  std::uint32_t checkWith(std::vector<RevocationSet> sets) {
    delegate_.setRevocationSets(std::move(sets));
    return delegate_.CheckForRevokedDACChain(info_);
  }

  platform::macos::testing::TemporaryFolder folder_;
  TestCertificate paa_, pai_, dac_, otherPai_, delegatedSigner_;
  unified::AttestationInformation info_;
  RevocationSet dacSet_, paiSet_;
  platform::logging::LogCapture log_;
  RevocationDelegate delegate_;
};

TEST_F(RevocationDelegateTest, ASerialInAnApplicableSetRevokesWithTheChainCodes) {
  EXPECT_EQ(delegate_.CheckForRevokedDACChain(info_), 0u);  // no sets yet
  EXPECT_EQ(checkWith({dacSet_}), RevocationDelegate::kDacRevoked);
  EXPECT_TRUE(log_.containsLine("[info - RevocationDelegate] Set 1 revocation sets"));
  EXPECT_TRUE(log_.containsLine(
      "[info - RevocationDelegate] CheckForRevokedDACChain: isDacRevoked=1, isPaiRevoked=0"));
  EXPECT_EQ(checkWith({paiSet_}), RevocationDelegate::kPaiRevoked);
  EXPECT_EQ(checkWith({paiSet_, dacSet_}), RevocationDelegate::kPaiAndDacRevoked);
  // A new list replaces the old one as a whole; an empty one leaves no set.
  EXPECT_EQ(checkWith({}), 0u);
  EXPECT_TRUE(log_.containsLine("[info - RevocationDelegate] Set 0 revocation sets"));
}

TEST_F(RevocationDelegateTest, SetsThatDoNotApplyAreIgnored) {
  // Each row: how the DAC's set is spoiled; the DAC must then count as not revoked.
  struct Row {
    const char* why;
    void (*spoil)(RevocationSet&, const RevocationDelegateTest&);
  };
  const Row rows[] = {
      {"serial in lower case", [](RevocationSet& s, const auto&) { s.revokedSerialNumbers = {"abcd"}; }},
      {"serial not listed", [](RevocationSet& s, const auto&) { s.revokedSerialNumbers = {"ABCE"}; }},
      {"issuer name of another CA",
       [](RevocationSet& s, const auto&) { s.issuerName = matter::base64Encode(commonNameDer("Test PAA")); }},
      {"key identifier of another CA", [](RevocationSet& s, const auto&) { s.issuerSubjectKeyId[0] ^= 1; }},
      // The signer is compared as a certificate: same name as the PAI, but another key.
      {"signer is another certificate",
       [](RevocationSet& s, const auto& t) { s.crlSignerCert = matter::base64Encode(t.otherPai_.der); }},
      {"delegator is another certificate",
       [](RevocationSet& s, const auto& t) { s.crlSignerDelegator = matter::base64Encode(t.paa_.der); }},
      {"signer not Base64", [](RevocationSet& s, const auto&) { s.crlSignerCert = "not base64!"; }},
      {"signer not a certificate",
       [](RevocationSet& s, const auto&) { s.crlSignerCert = matter::base64Encode(Bytes{0x30, 0x00}); }},
      {"signer over 801 characters", [](RevocationSet& s, const auto&) { s.crlSignerCert.resize(900, 'A'); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    RevocationSet spoiled = dacSet_;
    row.spoil(spoiled, *this);
    EXPECT_EQ(checkWith({spoiled}), 0u);
  }
  EXPECT_TRUE(log_.containsText("[warn - RevocationDelegate] Skipping revocation set 0"));
}

TEST_F(RevocationDelegateTest, ABadSignerSkipsOnlyItsOwnSet) {
  // A set with a 900-character signer comes first; the later valid set still decides.
  RevocationSet badSigner = dacSet_;
  badSigner.crlSignerCert.assign(900, 'A');
  EXPECT_EQ(checkWith({badSigner, dacSet_}), RevocationDelegate::kDacRevoked);
  EXPECT_TRUE(log_.containsLine("[warn - RevocationDelegate] Skipping revocation set 0: its CRL signer "
                            "is not a readable certificate"));
}

TEST_F(RevocationDelegateTest, ADelegatedSignerIsVouchedForByItsDelegator) {
  RevocationSet delegated = dacSet_;
  delegated.crlSignerCert = matter::base64Encode(delegatedSigner_.der);
  delegated.crlSignerDelegator = matter::base64Encode(pai_.der);
  EXPECT_EQ(checkWith({delegated}), RevocationDelegate::kDacRevoked);
  // Without the delegator the signer itself would have to be the PAI.
  delegated.crlSignerDelegator.reset();
  EXPECT_EQ(checkWith({delegated}), 0u);
}

TEST_F(RevocationDelegateTest, UnreadableChainCertificatesCountAsNotRevoked) {
  // The PAA has no authority key identifier; garbage is no certificate at all.
  RevocationSet paaSet = paiSet_;
  paaSet.revokedSerialNumbers = {"01"};
  for (const Bytes& certificate : {paa_.der, Bytes{0x30, 0x03, 0x02, 0x01, 0x01}, Bytes{}}) {
    info_.dacDer = certificate;
    info_.paiDer = certificate;
    EXPECT_EQ(checkWith({paaSet, paiSet_, dacSet_}), 0u);
  }
}

}  // namespace
}  // namespace matterd::test

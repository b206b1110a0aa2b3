#include <gtest/gtest.h>

#include <cstdlib>

#include "unified-matter-sdk/tests/MatterThreadFixture.h"
#include "unified-matter-sdk/credentials/VantraCredentialsIssuer.h"
#include "platform/matter/core/Base64.h"
#include "platform/logging/LogCapture.h"
#include "platform/matter/crypto/MatterCertificates.h"
#include "platform/matter/storage/ExamplePersistentStorage.h"

namespace unified {
namespace {

using matter::Error;
namespace errors = matter::errors;

class CredentialsIssuerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(storage.init().ok());
    ASSERT_TRUE(issuer.Initialize(0, &storage).ok());
    ASSERT_TRUE(controller.initialize().ok());
  }
  // Asks for node 0x1122 on fabric 0x55 with the single CAT 7, the values the first test reads
  // back from the NOC. Standard output is captured around the call, so a missing or additional
  // line fails the test.
  Error generate(std::vector<uint8_t>& rcac, std::vector<uint8_t>& icac, std::vector<uint8_t>& noc) {
    ::testing::internal::CaptureStdout();
    Error result = issuer.GenerateControllerNOCChain(0x1122, 0x55, {7}, controller, rcac, icac, noc);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "GenerateControllerNOCChain\n");
    return result;
  }
  // Declared before the storage, so the directory exists before the storage is constructed and
  // outlives it.
  testing::ScopedTmpdir tmpdir;
  matter::ExamplePersistentStorage storage;
  VantraCredentialsIssuer issuer{315360000, 1};
  matter::crypto::P256Keypair controller;
};

TEST_F(CredentialsIssuerTest, FirstSetUpCreatesTheRootAndSignsTheControllerWithIt) {
  std::vector<uint8_t> rcac, icac, noc;
  ASSERT_TRUE(generate(rcac, icac, noc).ok());
  EXPECT_TRUE(icac.empty());
  // With no intermediate certificate, the root has to be the direct signer of the controller's
  // certificate.
  EXPECT_TRUE(matter::crypto::isSignedBy(noc, rcac));
  matter::crypto::MatterDistinguishedName root, node;
  ASSERT_TRUE(matter::crypto::extractSubjectDN(rcac, root).ok());
  ASSERT_TRUE(matter::crypto::extractSubjectDN(noc, node).ok());
  EXPECT_EQ(root.rcacId, 1u);
  EXPECT_EQ(node.fabricId, 0x55u);
  EXPECT_EQ(node.nodeId, 0x1122u);
  EXPECT_EQ(node.cats, std::vector<uint32_t>{7});

  // The root is kept: a second chain has the same RCAC.
  std::vector<uint8_t> rcac2, icac2, noc2;
  ASSERT_TRUE(generate(rcac2, icac2, noc2).ok());
  EXPECT_EQ(rcac2, rcac);
}

TEST_F(CredentialsIssuerTest, AStoredRootWithAnotherRcacIdIsRefused) {
  matter::crypto::P256Keypair key;
  ASSERT_TRUE(key.initialize().ok());
  matter::crypto::CertificateRequest request;
  request.serialNumber = {1};
  request.validityEnd = 100;
  // The issuer's own root carries RCAC id 1, as the first test shows, so 2 marks this one as
  // foreign.
  request.subject.rcacId = 2;
  std::vector<uint8_t> foreign;
  ASSERT_TRUE(matter::crypto::newRootCertificate(request, key, foreign).ok());
  ASSERT_TRUE(storage.syncSetKeyValue("ExampleCARootCert0", foreign.data(), static_cast<uint16_t>(foreign.size())).ok());
  std::vector<uint8_t> rcac, icac, noc;
  EXPECT_EQ(generate(rcac, icac, noc).code(), errors::kInternal);
}

TEST_F(CredentialsIssuerTest, TheIpkFallsBackToTheDefaultUnlessSixteenBytesAreStored) {
  // The first call runs with nothing stored under the key, which makes its result the reference
  // for the default.
  std::array<uint8_t, 16> fallback{}, ipk{};
  ASSERT_TRUE(issuer.GetIPK(fallback).ok());
  const uint8_t fifteen[15] = {1};
  ASSERT_TRUE(storage.syncSetKeyValue("IdentityProtectionKey0", fifteen, sizeof fifteen).ok());
  ASSERT_TRUE(issuer.GetIPK(ipk).ok());
  EXPECT_EQ(ipk, fallback);
  std::array<uint8_t, 16> stored;
  stored.fill(0x5A);
  ASSERT_TRUE(storage.syncSetKeyValue("IdentityProtectionKey0", stored.data(), 16).ok());
  ASSERT_TRUE(issuer.GetIPK(ipk).ok());
  EXPECT_EQ(ipk, stored);
  std::array<uint8_t, 15> small{};
  // A valid 16-byte key is stored at this point, so the refusal is due to the 15-byte output
  // buffer alone.
  EXPECT_EQ(issuer.GetIPK(small).code(), errors::kInvalidArgument);
}

TEST_F(CredentialsIssuerTest, TheDefaultIpkSettingTakesOnlyThirtyTwoHexDigits) {
  // The setting is removed before the first call, so that builtIn holds the default that applies
  // without it, whatever the environment of the test run contains.
  std::array<uint8_t, 16> builtIn{}, ipk{};
  ::unsetenv("NORVO_MATTER_DEFAULT_IPK");
  ASSERT_TRUE(issuer.GetIPK(builtIn).ok());
  struct Case {
    const char* setting;
    bool taken;
  };
  // The rows with a sign or a space are 32 characters long, so a length check alone would let them
  // through; the last row has 31 valid digits and fails on length only.
  const Case cases[] = {
      {"000102030405060708090a0b0c0d0eFF", true},   // both cases of hex digits
      {"-1000102030405060708090a0b0c0d0e", false},  // a sign is not a digit
      {"+f000102030405060708090a0b0c0d0e", false},
      {" f000102030405060708090a0b0c0d0e", false},  // nor is a space
      {"000102030405060708090a0b0c0d0e0", false},   // one digit short
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.setting);
    ASSERT_EQ(::setenv("NORVO_MATTER_DEFAULT_IPK", row.setting, 1), 0);
    ASSERT_TRUE(issuer.GetIPK(ipk).ok());
    if (row.taken) {
      // The first two bytes and the last one show that the digits are taken in pairs from left to
      // right: "00", "01" and finally "FF".
      EXPECT_EQ(ipk[0], 0x00);
      EXPECT_EQ(ipk[1], 0x01);
      EXPECT_EQ(ipk[15], 0xFF);
    } else {
      EXPECT_EQ(ipk, builtIn);
    }
  }
  ::unsetenv("NORVO_MATTER_DEFAULT_IPK");
}

TEST_F(CredentialsIssuerTest, AFailedStorageStepPutsEveryCredentialBackAsItWas) {
  std::vector<uint8_t> rcac, icac, noc;
  ASSERT_TRUE(generate(rcac, icac, noc).ok());
  const uint8_t oldNoc[] = {0x30, 0x01, 0x02};
  ASSERT_TRUE(storage.syncSetKeyValue("ExampleCANodeOperationalCert0", oldNoc, sizeof oldNoc).ok());
  auto snapshot = [&] {
    std::string all;
    for (const char* key : {"ExampleCARootCert0", "ExampleCAIntermediateCert0", "ExampleCANodeOperationalCert0",
                            "IdentityProtectionKey0"}) {
      std::vector<uint8_t> value(600);
      uint16_t size = 600;
      all += std::string(key) + "=" + (storage.syncGetKeyValue(key, value.data(), size).ok()
                                           ? matter::base64Encode(std::span(value).first(size))
                                           : "absent") + ";";
    }
    return all;
  };
  const std::string before = snapshot();
  const std::array<uint8_t, 16> ipk{9};
  // The set (store the RCAC and NOC, remove the ICAC, store the IPK) is one write of the file.
  storage.failNextCommit();
  {
    ::platform::logging::LogCapture capture;
    EXPECT_EQ(issuer.SetControllerOperationalCredential(rcac, {}, noc, ipk).code(), errors::kPersistedStorageFailed);
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(capture.containsText(" at ")) << "<error> at <file>:<line>";
  }
  matter::ExamplePersistentStorage reopened;
  ASSERT_TRUE(reopened.init().ok());
  ASSERT_TRUE(issuer.Initialize(0, &reopened).ok());
  ASSERT_TRUE(issuer.SetControllerOperationalCredential(rcac, {}, noc, ipk).ok());
  ASSERT_TRUE(storage.init().ok());
  EXPECT_NE(snapshot(), before);
}

TEST_F(CredentialsIssuerTest, AFailedFirstSetUpStoresNeitherRootKeyNorRcac) {
  std::vector<uint8_t> rcac, icac, noc;
  storage.failNextCommit();
  EXPECT_EQ(generate(rcac, icac, noc).code(), errors::kPersistedStorageFailed);
  uint8_t value[600];
  for (const char* key : {"ExampleOpCredsCAKey0", "ExampleCARootCert0"}) {
    uint16_t size = sizeof value;
    EXPECT_EQ(storage.syncGetKeyValue(key, value, size).code(), errors::kPersistedStorageValueNotFound) << key;
  }
  ASSERT_TRUE(generate(rcac, icac, noc).ok());
  std::vector<uint8_t> stored(600);
  std::span<uint8_t> buffer(stored);
  ASSERT_TRUE(issuer.GetRootCACertificate(buffer).ok());
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.end()), rcac);
}

}  // namespace
}  // namespace unified

/*
 * Tests two bridges that connect the Matter stack to delegates supplied by the application. The
 * trust store bridge is called directly and must check the delegate's answer before it fills the
 * caller's buffer. The revocation bridge is called on the Matter thread and must copy its input,
 * because the check runs later; its result returns through a promise.
 */
#include <gtest/gtest.h>

#include <future>

#include "unified-matter-sdk/tests/MatterThreadFixture.h"
#include "unified-matter-sdk/credentials/RevocationCheckBridge.h"
#include "unified-matter-sdk/credentials/TrustStoreBridge.h"
#include "platform/matter/crypto/MatterCertificates.h"

namespace unified {
namespace {

using matter::Error;
namespace errors = matter::errors;
using namespace std::chrono_literals;

// Each call generates a new key pair, so two certificates get different subject key identifiers.
std::vector<uint8_t> makeCertificate() {
  matter::crypto::P256Keypair key;
  key.initialize();
  matter::crypto::CertificateRequest request;
  request.serialNumber = {1};
  request.validityEnd = 100;
  request.subject.rcacId = 1;
  std::vector<uint8_t> der;
  matter::crypto::newRootCertificate(request, key, der);
  return der;
}

// Gives its fixed answer whatever identifier is asked for, which lets a test hand back the wrong
// certificate.
class FixedTrustStore : public TrustStoreDelegate {
 public:
  bool findPaaBySkid(const std::vector<uint8_t>& skid, std::vector<uint8_t>& certificate) override {
    asked = skid;
    if (!answer) return false;
    certificate = *answer;
    return true;
  }
  std::optional<std::vector<uint8_t>> answer;
  std::vector<uint8_t> asked;
};

TEST(TrustStoreBridge, ReturnsOnlyTheCertificateThatWasAskedFor) {
  const auto paa = makeCertificate();
  const auto stranger = makeCertificate();
  std::vector<uint8_t> skid;
  ASSERT_TRUE(extractSubjectKeyId(paa, skid));
  struct Case {
    const char* what;
    std::optional<std::vector<uint8_t>> answer;
    size_t bufferSize;
    uint32_t code;
  };
  // A stranger's certificate counts as not found, but bytes that do not parse give an internal
  // error. One byte less than the certificate needs is already too small.
  const Case cases[] = {
      {"unknown", std::nullopt, 600, errors::kCaCertificateNotFound},
      {"another PAA", stranger, 600, errors::kCaCertificateNotFound},
      {"not a certificate", std::vector<uint8_t>{0x30, 0x00}, 600, errors::kInternal},
      {"buffer too small", paa, paa.size() - 1, errors::kBufferTooSmall},
      {"found", paa, 600, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FixedTrustStore delegate;
    delegate.answer = c.answer;
    TrustStoreBridge bridge(&delegate);
    std::vector<uint8_t> buffer(c.bufferSize);
    // Goes in covering the whole buffer and comes back narrowed to the certificate: with 600 bytes
    // offered, the comparison below still matches paa exactly.
    std::span<uint8_t> out(buffer);
    EXPECT_EQ(bridge.getProductAttestationAuthorityCert(skid, out).code(), c.code);
    EXPECT_EQ(delegate.asked, skid);
    if (c.code == 0) {
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end()), paa);
    }
  }
}

class RecordingRevocation : public RevocationCheckDelegate {
 public:
  uint32_t CheckForRevokedDACChain(const AttestationInformation& info) override {
    seen = info;
    onMatterThread = matter::system::PlatformMgr().isEventLoopThread();
    // A recognisable value that has to come out unchanged as the verification result.
    return 7;
  }
  AttestationInformation seen;
  bool onMatterThread = false;
};

struct Completion {
  std::promise<uint16_t> result;
  std::vector<uint8_t> dac;
};
void onRevocationChecked(void* context, const matter::credentials::AttestationInfo& info,
                         matter::credentials::AttestationVerificationResult result) {
  auto* completion = static_cast<Completion*>(context);
  // Copied inside the callback, before the promise wakes the test, so the comparison does not
  // depend on how long the info's buffers live.
  completion->dac.assign(info.dacDer.begin(), info.dacDer.end());
  completion->result.set_value(static_cast<uint16_t>(result));
}

class RevocationCheckBridgeTest : public testing::MatterThreadTest {};

TEST_F(RevocationCheckBridgeTest, ChecksCopiesLaterOnTheMatterThread) {
  RecordingRevocation delegate;
  RevocationCheckBridge bridge(&delegate);
  Completion completion;
  matter::Callback<matter::credentials::OnAttestationInformationVerification> callback(onRevocationChecked, &completion);
  {
    // The caller's buffers are gone before the check runs.
    std::vector<uint8_t> dac = {1, 2, 3}, pai = {4, 5}, elements = {6};
    matter::credentials::AttestationInfo info{elements, {}, {}, pai, dac, {}, 0xFFF1, 0x8000};
    // Returns to the test thread once the call is made, after which the block ends and destroys
    // the vectors.
    testing::onMatterThread([&] { bridge.checkForRevokedDACChain(info, &callback); });
  }
  auto result = completion.result.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), 7);
  EXPECT_TRUE(delegate.onMatterThread);
  EXPECT_EQ(delegate.seen.dacDer, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(delegate.seen.paiDer, (std::vector<uint8_t>{4, 5}));
  EXPECT_EQ(delegate.seen.vendorId, 0xFFF1);
  EXPECT_EQ(delegate.seen.productId, 0x8000);
  // The completion has to receive the copied bytes too, not only the delegate.
  EXPECT_EQ(completion.dac, (std::vector<uint8_t>{1, 2, 3}));
}

}  // namespace
}  // namespace unified

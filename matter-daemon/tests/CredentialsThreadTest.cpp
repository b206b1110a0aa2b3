// The peer's replacements racing the Matter thread's readers, run under ThreadSanitizer: method
// 21 replacing the revocation sets while checks run, and method 1 replacing the trust store's
// directory while it loads.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "matter-daemon/RevocationDelegate.h"
#include "matter-daemon/TrustStore.h"
#include "platform/logging/LogCapture.h"
#include "matter-daemon/tests/OpensslCertificates.h"
#include "platform/macos/foundation/testing/TestFiles.h"
#include "platform/matter/core/Base64.h"

namespace matterd::test {
namespace {

// The count is even, so the last round has the odd index 299: it leaves an empty list in the first
// test and folder `two` in the second.
constexpr int kRounds = 300;

TEST(CredentialsThreadTest, ReplacingRevocationSetsDuringChecksNeverRaces) {
  platform::macos::testing::TemporaryFolder folder;
  OpensslCertificates openssl(folder.path());
  const TestCertificate paa = openssl.make({.name = "Test PAA"});
  const TestCertificate pai = openssl.make({.name = "Test PAI", .profile = "pai", .issuer = &paa});
  const TestCertificate dac =
      openssl.make({.name = "Test DAC", .profile = "dac", .serialHex = "ABCD", .issuer = &pai});
  // The set must match the DAC on issuer key identifier, issuer name and serial, or no check would
  // ever find it revoked. The PAI signs for itself, so there is no delegator.
  const RevocationSet revokesDac{openssl.authorityKeyIdHex(dac),
                                 matter::base64Encode(commonNameDer("Test PAI")),
                                 {"ABCD"},
                                 matter::base64Encode(pai.der),
                                 std::nullopt};
  unified::AttestationInformation info;
  info.dacDer = dac.der;
  info.paiDer = pai.der;

  platform::logging::LogCapture quiet;
  RevocationDelegate delegate;
  // Atomic because both threads use it; a plain bool would itself be a race for ThreadSanitizer to
  // report.
  std::atomic<bool> checking{true};
  std::thread matterThread([&] {
    while (checking) {
      const std::uint32_t result = delegate.CheckForRevokedDACChain(info);
      // A check may meet either the full or the empty list, so both answers are right. A code
      // naming the PAI would be wrong in any round.
      EXPECT_TRUE(result == 0 || result == RevocationDelegate::kDacRevoked) << result;
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    delegate.setRevocationSets(i % 2 == 0 ? std::vector<RevocationSet>{revokesDac, revokesDac}
                                          : std::vector<RevocationSet>{});
  }
  // The loop ended on an empty list, so this fixes the state that the check after the join relies
  // on.
  delegate.setRevocationSets({revokesDac});
  checking = false;
  matterThread.join();
  EXPECT_EQ(delegate.CheckForRevokedDACChain(info), RevocationDelegate::kDacRevoked);
}

TEST(CredentialsThreadTest, ReplacingTheDirectoryDuringLoadsNeverRaces) {
  platform::macos::testing::TemporaryFolder folder;
  OpensslCertificates openssl(folder.path());
  const TestCertificate paa = openssl.make({.name = "Test PAA"});
  const std::filesystem::path one = folder / "one";
  const std::filesystem::path two = folder / "two";
  std::filesystem::create_directories(one);
  std::filesystem::create_directories(two);
  std::filesystem::copy_file(paa.derFile, one / "paa.der");

  platform::logging::LogCapture quiet;
  TrustStore store;
  std::atomic<bool> loading{true};
  std::thread matterThread([&] {
    std::vector<std::uint8_t> found;
    while (loading) {
      EXPECT_TRUE(store.reloadCertificates().ok());
      // Only folder `one` holds a certificate, so a load finds 1 or 0. A count of 2 would mean
      // that loads add up instead of replacing.
      EXPECT_LE(store.certificateCount(), 1u);
      store.findPaaBySkid({0x01}, found);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    store.setDirectory((i % 2 == 0 ? one : two).string());
  }
  loading = false;
  // The thread uses the store and the flag by reference, so it has to end before they go out of
  // scope.
  matterThread.join();
}

}  // namespace
}  // namespace matterd::test

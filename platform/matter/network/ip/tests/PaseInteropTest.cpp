// PASE against a matter.js light in a namespace of the test's own: the right PIN opens a secure
// session (over IPv6 and IPv4), a wrong one is refused without harm to the next attempt.

#include <gtest/gtest.h>

#include <memory>

#include "platform/matter/network/ip/ExchangeManager.h"
#include "platform/matter/network/ip/PaseInitiator.h"
#include "platform/matter/network/ip/testing/MatterPeer.h"
#include "platform/posix/testing/RequireRoot.h"

namespace matter::ip {
namespace {

class PaseInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NORVO_REQUIRE_ROOT();
    peer_ = std::make_unique<testing::MatterPeer>();
    manager_ = peer_->network().runInside([] { return std::make_unique<ExchangeManager>(); });
  }

  IpEndpoint device() const { return *IpEndpoint::parse("::1", peer_->options().port); }

  std::unique_ptr<testing::MatterPeer> peer_;
  std::unique_ptr<ExchangeManager> manager_;  // after the peer: dropped first
};

TEST_F(PaseInteropTest, RightPinOpensASessionAndAWrongOneIsRefusedWithoutHarm) {
  PaseSession wrong;
  EXPECT_EQ(Error(errors::kAccessDenied), establishPase(*manager_, device(), 20202022, wrong));
  EXPECT_EQ(0u, wrong.session);

  PaseSession session;
  const Error e = establishPase(*manager_, device(), peer_->options().passcode, session);
  ASSERT_TRUE(e.ok()) << e.text() << "\n" << peer_->output();
  EXPECT_NE(0u, session.session);
  EXPECT_NE(SessionKey{}, session.attestationChallenge);
  manager_->closeSession(session.session);

  PaseSession overIpv4;
  const Error e4 = establishPase(*manager_, *IpEndpoint::parse("127.0.0.1", peer_->options().port),
                                 peer_->options().passcode, overIpv4);
  ASSERT_TRUE(e4.ok()) << e4.text() << "\n" << peer_->output();
  EXPECT_EQ("127.0.0.1", manager_->peerOf(overIpv4.session)->ip());
  EXPECT_EQ(0u, manager_->dropCounters().total());
}

}  // namespace
}  // namespace matter::ip

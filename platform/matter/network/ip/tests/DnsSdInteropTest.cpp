// Commissionable discovery of a matter.js light through the embedded mDNS stack, in the test's
// namespace: the long-discriminator subtype finds it with its TXT record and port.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/matter/network/ip/DnsSd.h"
#include "platform/matter/network/ip/testing/MatterPeer.h"
#include "platform/posix/testing/RequireRoot.h"

namespace matter::ip {
namespace {

TEST(DnsSdInteropTest, TheLongDiscriminatorSubtypeFindsTheCommissionableLight) {
  NORVO_REQUIRE_ROOT();
  testing::MatterPeer peer;
  auto dnsSd = peer.network().runInside([] { return std::make_unique<DnsSd>(std::vector<std::string>{"lo"}); });
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<DnsSdService> found;
  const uint64_t id = dnsSd->browse("_L3840._sub._matterc._udp", [&](const DnsSdService& service) {
    std::lock_guard lock(mutex);
    found = service;
    changed.notify_all();
  });
  ASSERT_NE(0u, id);
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return found.has_value(); })) << peer.output();
  EXPECT_EQ(5540, found->port);
  EXPECT_EQ("3840", found->txt["D"]);
  EXPECT_EQ("1", found->txt["CM"]);
  EXPECT_EQ("65521+32768", found->txt["VP"]);
  ASSERT_FALSE(found->addresses.empty());
  lock.unlock();

  const auto resolved = dnsSd->resolve(found->instance, "_matterc._udp", std::chrono::seconds(5));
  ASSERT_TRUE(resolved);
  EXPECT_EQ(found->instance, resolved->instance);
  dnsSd->stopBrowsing(id);
}

}  // namespace
}  // namespace matter::ip

/*
 * Tests the choice of the machine's IPv4 address, first on made-up interface lists and then on the
 * real one. InterfaceList collects plain descriptions through add() and turns them into linked
 * ifaddrs entries only in head(). Until then it holds no pointers into itself, so the table rows
 * can copy it freely.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <vector>

#include "guest-agent/PrimaryIPv4Address.h"

namespace {

// Describes an interface list entry by entry and builds it as getifaddrs would.
class InterfaceList {
 public:
  // Stores the pointers, not the text, so name and address must outlive the list; the tests pass
  // string literals. Returning *this allows chained calls on a temporary, which is copied into its
  // row.
  InterfaceList& add(const char* name, unsigned flags, int family, const char* address = nullptr) {
    specs_.push_back({name, flags, family, address});
    return *this;
  }

  // The built list; valid until the next call or until the InterfaceList is dropped.
  const ifaddrs* head() {
    // Both vectors get their full size before the loop takes addresses of their elements; growing
    // them inside it would leave ifa_next and ifa_addr dangling.
    entries_.assign(specs_.size(), ifaddrs{});
    addresses_.assign(specs_.size(), sockaddr_in{});
    for (std::size_t i = 0; i < specs_.size(); ++i) {
      const Spec& spec = specs_[i];
      ifaddrs& entry = entries_[i];
      entry.ifa_name = const_cast<char*>(spec.name);
      entry.ifa_flags = spec.flags;
      entry.ifa_next = i + 1 < specs_.size() ? &entries_[i + 1] : nullptr;
      // An AF_INET entry without an address keeps a null ifa_addr. An AF_INET6 entry goes on and
      // gets a sockaddr with only the family set, enough to test that it is skipped.
      if (spec.address == nullptr && spec.family == AF_INET) continue;  // no address at all
      addresses_[i].sin_family = static_cast<sa_family_t>(spec.family);
      if (spec.address != nullptr) inet_pton(AF_INET, spec.address, &addresses_[i].sin_addr);
      entry.ifa_addr = reinterpret_cast<sockaddr*>(&addresses_[i]);
    }
    return entries_.empty() ? nullptr : entries_.data();
  }

 private:
  struct Spec {
    const char* name;
    unsigned flags;
    int family;
    const char* address;
  };
  std::vector<Spec> specs_;
  std::vector<ifaddrs> entries_;
  std::vector<sockaddr_in> addresses_;
};

// Leaves out IFF_RUNNING, so the rows that expect an address also show that a carrier is not
// required.
constexpr unsigned kUp = IFF_UP;
constexpr unsigned kLoopback = IFF_UP | IFF_LOOPBACK | IFF_RUNNING;

TEST(PrimaryIPv4AddressTest, PicksTheFirstUpNonLoopbackNonZeroIPv4Entry) {
  struct Row {
    const char* what;
    InterfaceList list;
    std::optional<std::string> expected;
  } rows[] = {
      {"empty list", InterfaceList(), std::nullopt},
      {"only loopback", InterfaceList().add("lo", kLoopback, AF_INET, "127.0.0.1"), std::nullopt},
      {"only interface down", InterfaceList().add("lo", kLoopback, AF_INET, "127.0.0.1")
                                  .add("eth0", IFF_BROADCAST, AF_INET, "10.0.0.5"), std::nullopt},
      {"only up interface at 0.0.0.0", InterfaceList().add("eth0", kUp, AF_INET, "0.0.0.0"),
       std::nullopt},
      {"entry without address", InterfaceList().add("tun0", kUp, AF_INET), std::nullopt},
      {"IPv6 entries are skipped", InterfaceList().add("eth0", kUp, AF_INET6)
                                       .add("eth0", kUp, AF_INET, "192.168.64.3"),
       "192.168.64.3"},
      {"first of two qualifying", InterfaceList().add("eth1", kUp, AF_INET, "10.0.0.7")
                                      .add("eth0", kUp, AF_INET, "10.0.0.5"), "10.0.0.7"},
      {"up without carrier qualifies", InterfaceList().add("eth0", kUp, AF_INET, "10.1.2.3"),
       "10.1.2.3"},
  };
  // Not const, because head() rebuilds the vectors inside the row's list.
  for (Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(row.expected, guest_agent::firstQualifyingIPv4Address(row.list.head()));
  }
}

TEST(PrimaryIPv4AddressTest, RealInterfaceListNeverYieldsLoopback) {
  const std::optional<std::string> address = guest_agent::primaryIPv4Address();
  // A machine with no qualifying interface gives no address, which is a valid outcome here.
  if (address) {
    EXPECT_NE("127.0.0.1", *address);
    in_addr parsed{};
    EXPECT_EQ(1, inet_pton(AF_INET, address->c_str(), &parsed));
  }
}

}  // namespace

// The Interaction Model client against a matter.js light over a PASE session: reads (a list
// among them), commands that change OnOff, a timed command, a write read back, a subscription
// whose report follows a command, one with wildcard attribute and event paths, and a stopped
// device.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/matter/core/Tlv.h"
#include "platform/matter/network/ip/InteractionClient.h"
#include "platform/matter/network/ip/PaseInitiator.h"
#include "platform/matter/network/ip/testing/MatterPeer.h"
#include "platform/posix/testing/RequireRoot.h"

namespace matter::ip {
namespace {

using namespace std::chrono_literals;

// The fixture gives each test its own device, manager and PASE session, so a test body starts with
// a working client. Requests go out through client_ and block until answered. Reports the device
// starts come the other way: the manager's unsolicited handler queues them in Incoming, and the
// test takes them from there and decodes them with takeReports. Each command is followed by a read
// or a report, because a status of 0 alone does not show that the device changed.
constexpr uint16_t kLight = 1;
constexpr uint32_t kOnOffCluster = 6;
constexpr im::AttributePath kOnOff{kLight, kOnOffCluster, 0};
constexpr im::AttributePath kOnTime{kLight, kOnOffCluster, 0x4001};
constexpr im::CommandPath kOff{kLight, kOnOffCluster, 0}, kOn{kLight, kOnOffCluster, 1}, kToggle{kLight, kOnOffCluster, 2};

// The value of a report as text: "true", "7", "[0, 16384, ...]" (lists of unsigned), "status 0x86".
std::string show(const im::AttributeReport& report) {
  // A report with a status is shown by that status alone, in decimal: 0x86 becomes "status 134".
  if (report.status != 0) return "status " + std::to_string(report.status);
  tlv::TLVReader r;
  r.init(report.tlv);
  if (!r.next().ok()) return "?";
  bool flag = false;
  uint64_t number = 0;
  // The type is found by trying: get fails on a value of another type and the next one is tried.
  // What is neither boolean, unsigned nor array ends as "?".
  if (r.get(flag).ok()) return flag ? "true" : "false";
  if (r.get(number).ok()) return std::to_string(number);
  if (r.getType() != tlv::ElementType::kArray || !r.enterContainer().ok()) return "?";
  std::string out = "[";
  while (r.next().ok()) {
    // The size is 1 while only the bracket is there, so the first item gets no comma: 0 and 16384
    // give "[0", then "[0, 16384".
    out += (out.size() > 1 ? ", " : "");
    out += r.get(number).ok() ? std::to_string(number) : "?";
  }
  return out + "]";
}

Bytes unsignedValue(uint64_t value) {
  tlv::TLVWriter w;
  w.putUnsigned(tlv::anonymousTag(), value);
  Bytes out;
  w.finalize(out);
  return out;
}

// Device-started exchanges, handed from the I/O thread to the test's.
struct Incoming {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::pair<std::unique_ptr<Exchange>, Message>> exchanges;

  bool take(std::unique_ptr<Exchange>& exchange, Message& first, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    // The condition is checked before waiting, so an exchange queued before this call is found at
    // once. On a timeout the caller's arguments stay untouched.
    if (!changed.wait_for(lock, timeout, [&] { return !exchanges.empty(); })) return false;
    // Ownership of the exchange passes to the caller, and the emptied entry is then removed.
    exchange = std::move(exchanges.front().first);
    first = std::move(exchanges.front().second);
    exchanges.pop_front();
    return true;
  }
};

class InteractionInteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NORVO_REQUIRE_ROOT();
    peer_ = std::make_unique<testing::MatterPeer>();
    // The manager is made inside the peer's network namespace because a socket belongs to the
    // namespace it was created in. The peer, which owns that namespace, therefore comes first.
    manager_ = peer_->network().runInside([] { return std::make_unique<ExchangeManager>(); });
    // Set before the session exists, so no exchange the device starts can arrive without a
    // handler. It only queues and signals, leaving the decoding to the test's thread.
    manager_->setUnsolicitedHandler([this](std::unique_ptr<Exchange> exchange, Message first) {
      std::lock_guard lock(incoming_.mutex);
      incoming_.exchanges.emplace_back(std::move(exchange), std::move(first));
      incoming_.changed.notify_all();
    });
    PaseSession pase;
    const Error e = establishPase(*manager_, *IpEndpoint::parse("::1", peer_->options().port),
                                  peer_->options().passcode, pase);
    // A fatal failure in SetUp keeps the test body from running, so client_ is never used unset.
    ASSERT_TRUE(e.ok()) << e.text() << "\n" << peer_->output();
    client_ = std::make_unique<InteractionClient>(*manager_, pase.session);
  }

  std::string readOne(const im::AttributePath& path) {
    std::vector<im::AttributeReport> reports;
    const Error e = client_->read({path}, reports);
    // Errors and unexpected report counts become text too, so one comparison in a test shows what
    // came back instead of the value.
    if (!e.ok()) return e.text();
    return reports.size() == 1 ? show(reports[0]) : std::to_string(reports.size()) + " reports";
  }

  // A failed exchange fails the test here, while a status the device answers with is handed back,
  // so that refusals can be checked. With `timed` set the command goes out as a timed one.
  uint32_t invoke(const im::CommandPath& path, std::optional<uint16_t> timed = std::nullopt) {
    im::InvokeResult result;
    const Error e = client_->invoke(path, {}, result, timed);
    EXPECT_TRUE(e.ok()) << e.text();
    return result.status;
  }

  // Members are destroyed in reverse order, so this outlives manager_, whose handler writes to it.
  // client_, built on the manager, goes first.
  Incoming incoming_;
  std::unique_ptr<testing::MatterPeer> peer_;
  std::unique_ptr<ExchangeManager> manager_;
  std::unique_ptr<InteractionClient> client_;
};

TEST_F(InteractionInteropTest, CommandsChangeOnOffAsReadsShowAndAWriteReadsBack) {
  // 65521 is 0xFFF1.
  EXPECT_EQ("65521", readOne({0, 0x28, 2})) << "Basic Information vendor id";
  EXPECT_EQ("false", readOne(kOnOff));
  EXPECT_EQ(0u, invoke(kOn));
  EXPECT_EQ("true", readOne(kOnOff));
  EXPECT_EQ(0u, invoke(kToggle));
  EXPECT_EQ("false", readOne(kOnOff));
  EXPECT_EQ(0u, invoke(kOn, 2000)) << "a timed command";
  EXPECT_EQ("true", readOne(kOnOff));
  EXPECT_EQ(0u, invoke(kOff));
  EXPECT_EQ("false", readOne(kOnOff));
  EXPECT_EQ(0x81u, invoke({kLight, kOnOffCluster, 0x7F})) << "an unknown command is refused by status";

  // Starts at a value other than success, so the 0 below shows that write filled it in.
  uint32_t status = 99;
  ASSERT_TRUE(client_->write(kOnTime, unsignedValue(7), status).ok());
  EXPECT_EQ(0u, status);
  EXPECT_EQ("7", readOne(kOnTime));
  EXPECT_EQ("status 134", readOne({kLight, kOnOffCluster, 0x7777})) << "an unsupported attribute";

  const std::string attributeList = readOne({kLight, kOnOffCluster, 0xFFFB});
  // Found at position 0 means the text starts this way: attribute 0 comes first and at least one
  // more follows.
  EXPECT_EQ(0u, attributeList.find("[0, ")) << attributeList;
}

TEST_F(InteractionInteropTest, ASubscriptionReportsACommandsChange) {
  SubscriptionReport priming;
  uint16_t maxInterval = 0;
  network::SubscribeRequest request;
  request.attributePaths = {kOnOff};
  request.maxIntervalCeiling = 30;
  const Error e = client_->subscribe(request, priming, maxInterval);
  ASSERT_TRUE(e.ok()) << e.text();
  ASSERT_EQ(1u, priming.attributes.size());
  EXPECT_EQ("false", show(priming.attributes[0]));
  EXPECT_GE(maxInterval, 1);

  EXPECT_EQ(0u, invoke(kToggle));
  std::unique_ptr<Exchange> exchange;
  Message first;
  ASSERT_TRUE(incoming_.take(exchange, first, 5s)) << "no report";
  SubscriptionReport report;
  // The check takeReports applies to the id in the message: only the subscription just made is
  // accepted.
  const auto ours = [&](uint32_t id) { return id == priming.subscriptionId; };
  ASSERT_TRUE(InteractionClient::takeReports(*exchange, first, ours, report).ok());
  EXPECT_EQ(priming.subscriptionId, report.subscriptionId);
  ASSERT_EQ(1u, report.attributes.size());
  EXPECT_EQ("true", show(report.attributes[0]));
}

TEST_F(InteractionInteropTest, ASubscriptionWithWildcardsPrimesEveryAttributeOfTheClusterAndTheEventsAsked) {
  network::SubscribeRequest request;
  request.attributePaths = {{kLight, kOnOffCluster, app::kWildcardId}};
  request.eventPaths = {{0, 0x28, app::kWildcardId, false}};  // Basic Information: start-up among them
  request.minEventNumber = 0;
  request.keepSubscriptions = true;
  request.maxIntervalCeiling = 30;
  SubscriptionReport priming;
  uint16_t maxInterval = 0;
  const Error e = client_->subscribe(request, priming, maxInterval);
  ASSERT_TRUE(e.ok()) << e.text();
  // Just a lower bound, as the number of attributes is up to the device.
  EXPECT_LT(3u, priming.attributes.size()) << "not the whole cluster";
  for (const auto& a : priming.attributes) {
    EXPECT_EQ(std::pair(kLight, kOnOffCluster), std::pair(a.path.endpoint, a.path.cluster)) << a.path.attribute;
  }
  // Searches all events, since the wildcard may bring others besides the start-up.
  const bool startUp = std::any_of(priming.events.begin(), priming.events.end(), [](const im::EventReport& event) {
    return event.endpoint == 0 && event.cluster == 0x28 && event.event == 0;
  });
  EXPECT_TRUE(startUp) << priming.events.size() << " events, none the start-up";
}

TEST_F(InteractionInteropTest, AStoppedDeviceTimesOutAfterRetriesAndAnswersAgainOverANewSession) {
  peer_->pause();
  im::InvokeResult result;
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(Error(errors::kTimeout), client_->invoke(kOn, {}, result));
  // An immediate failure would give an error too. The elapsed time shows that the client kept
  // trying first.
  EXPECT_GT(std::chrono::steady_clock::now() - sent, 2s) << "gave up before MRP's retransmissions";
  peer_->resume();
  // Done while the old client still holds the handle, before it is replaced below.
  manager_->closeSession(client_->session());

  PaseSession fresh;
  const Error e = establishPase(*manager_, *IpEndpoint::parse("::1", peer_->options().port),
                                peer_->options().passcode, fresh);
  ASSERT_TRUE(e.ok()) << e.text() << "\n" << peer_->output();
  // A client is bound to one session, so the new session needs a new client.
  client_ = std::make_unique<InteractionClient>(*manager_, fresh.session);
  EXPECT_EQ(0u, invoke(kOn));
  EXPECT_EQ("true", readOne(kOnOff));
}

}  // namespace
}  // namespace matter::ip

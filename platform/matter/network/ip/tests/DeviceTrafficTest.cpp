// Device-started traffic over loopback: a second exchange manager plays the device on a secure
// session whose keys mirror the controller's, and a fake handler on the Matter thread plays the
// layer above. Invokes (plain, timed, refused), BDX relayed both ways, reports routed by their
// subscription id and refused once cancelled, devices that go silent mid-exchange, and the bound
// on the threads that drive such exchanges.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/matter/core/Tlv.h"
#include "platform/matter/network/ip/DeviceTraffic.h"
#include "platform/matter/network/ip/testing/LoopbackDevice.h"
#include "platform/matter/system/PlatformManager.h"

namespace matter::ip {
namespace {

using namespace std::chrono_literals;
using network::ScopedNodeId;
using testing::ask;

// pair(true) puts these ids into the session, so {kDeviceNode, kFabricIndex} is the peer the
// handler must be told of, and kDeviceNode is also the node the subscription calls name.
constexpr uint64_t kControllerNode = 112233, kDeviceNode = 0x2001;
constexpr uint8_t kFabricIndex = 3;
// Of these BDX message types only kBlockAckEOF is treated specially by FakeHandler: it ends a
// transfer, so no reply is due.
constexpr uint8_t kReceiveInit = 0x04, kReceiveAccept = 0x05, kBlockQuery = 0x10, kBlock = 0x11, kBlockEOF = 0x12,
                  kBlockAckEOF = 0x14;

// Waits until `done()` holds (checked under `mutex`), up to 5 s.
template <typename Done>
bool waitFor(std::mutex& mutex, std::condition_variable& changed, Done done) {
  // `done` is evaluated with the mutex held, so it may read the guarded fields but must not lock
  // the mutex itself. The result is the last value of `done`, so false means the time ran out. The
  // lock is gone on return, and callers lock again before they read.
  std::unique_lock lock(mutex);
  return changed.wait_for(lock, 5s, done);
}

// The layer above: records what reaches it on the Matter thread and answers as scripted.
struct FakeHandler : network::IncomingInteractionHandler {
  // The callbacks run on the Matter thread while the test body rescripts and reads from its own
  // thread.
  std::mutex mutex;
  std::condition_variable changed;
  // Protected by mutex.
  std::vector<std::pair<ScopedNodeId, network::CommandPath>> invokes;
  std::vector<std::pair<ScopedNodeId, uint8_t>> bdx;
  // Parallel to `bdx`: entry i is the payload of bdx[i], since both are pushed under one lock.
  std::vector<Bytes> bdxPayloads;
  std::optional<network::InvokeAnswer> invokeAnswer{network::InvokeAnswer{}};  // nullopt: never answers
  // Used up from the front, one for each message other than kBlockAckEOF. Once it is empty,
  // further messages are recorded but get no reply.
  std::deque<std::pair<uint8_t, Bytes>> bdxReplies;
  // Sticky: a single callback off the Matter thread leaves it false for good, so one check at the
  // end of a test covers all the calls before it.
  bool onMatterThread = true;

  // Records first and answers second, so by the time the device has its response the entry in
  // `invokes` exists and a test can read it without waiting. The answer is given with the mutex
  // held, and the mutex is not recursive, so `respond` must not call back into this handler on the
  // same thread.
  void onInvoke(const ScopedNodeId& peer, const network::CommandPath& path, const Bytes&,
                std::function<void(const network::InvokeAnswer&)> respond) override {
    std::lock_guard lock(mutex);
    onMatterThread = onMatterThread && system::PlatformMgr().isEventLoopThread();
    invokes.emplace_back(peer, path);
    changed.notify_all();
    if (invokeAnswer) respond(*invokeAnswer);
  }
  void onBdxMessage(const ScopedNodeId& peer, uint8_t type, const Bytes& payload,
                    std::function<void(uint8_t, const Bytes&)> reply) override {
    std::lock_guard lock(mutex);
    onMatterThread = onMatterThread && system::PlatformMgr().isEventLoopThread();
    bdx.emplace_back(peer, type);
    bdxPayloads.push_back(payload);
    changed.notify_all();
    // Leaves the script untouched when a transfer ends, so a reply meant for another message is
    // not consumed by the final acknowledgement.
    if (type == kBlockAckEOF || bdxReplies.empty()) return;
    reply(bdxReplies.front().first, bdxReplies.front().second);
    // Popped only after the call, because `reply` is given a reference to the payload inside the
    // front entry.
    bdxReplies.pop_front();
  }
};

// Keeps the id and the number of attributes, which is enough to tell a data report from a
// keep-alive; the events are ignored.
struct FakeObserver : network::SubscriptionObserver {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<app::SubscriptionId, size_t>> reports;  // id, attribute count; Protected by mutex

  void onSubscriptionReport(app::SubscriptionId id, const std::vector<network::AttributeReport>& attributes,
                            const std::vector<network::EventReport>&) override {
    std::lock_guard lock(mutex);
    reports.emplace_back(id, attributes.size());
    changed.notify_all();
  }
};

// A report data message of subscription `id` with OnOff = `on` (none for a keep-alive).
Bytes reportData(uint32_t id, std::optional<bool> on) {
  // Containers must be closed in the reverse of the order they were opened. With `on` set, five
  // are open at the deepest point, and the list holding the path is closed before the value is
  // written next to it.
  tlv::TLVWriter w;
  using tlv::contextTag;
  (void)w.startContainer(tlv::anonymousTag(), tlv::ElementType::kStructure);
  (void)w.putUnsigned(contextTag(0), id);
  // A keep-alive leaves the whole array out instead of sending an empty one. For id 7 the observer
  // records {7, 1} with a value and {7, 0} without.
  if (on) {
    (void)w.startContainer(contextTag(1), tlv::ElementType::kArray);
    (void)w.startContainer(tlv::anonymousTag(), tlv::ElementType::kStructure);
    (void)w.startContainer(contextTag(1), tlv::ElementType::kStructure);
    (void)w.putUnsigned(contextTag(0), 1);
    (void)w.startContainer(contextTag(1), tlv::ElementType::kList);
    (void)w.putUnsigned(contextTag(2), 1);
    (void)w.putUnsigned(contextTag(3), 6);
    (void)w.putUnsigned(contextTag(4), 0);
    (void)w.endContainer();
    (void)w.putBoolean(contextTag(2), *on);
    (void)w.endContainer();
    (void)w.endContainer();
    (void)w.endContainer();
  }
  (void)w.putUnsigned(contextTag(0xFF), 11);
  (void)w.endContainer();
  Bytes out;
  (void)w.finalize(out);
  return out;
}

// The controller side is a real ExchangeManager with DeviceTraffic on top; the device side is a
// bare ExchangeManager that the test body drives by hand. Three parties run at once: the test's
// thread, the threads serving exchanges, and the Matter thread that calls the handler.
class DeviceTrafficTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(system::PlatformMgr().initChipStack().ok());
    if (!system::PlatformMgr().isEventLoopRunning()) {
      ASSERT_TRUE(system::PlatformMgr().startEventLoopTask().ok());
    }
    testing::routeDeviceTraffic(controller_, traffic_);
    // Set on the Matter thread, where the handler is called, and waited for, so it is in place
    // before a test sends its first message.
    system::PlatformMgr().runOnEventLoopAndWait([&] { traffic_.setHandler(&handler_); });
  }
  // Runs before the fixture's members are destroyed, so the loop that calls handler_ is told to
  // stop while handler_ still exists.
  void TearDown() override { system::PlatformMgr().stopEventLoopTask(); }

  // A secure session between the two managers, keys mirrored; node ids 0 make it a PASE one.
  SessionHandle pair(bool operational) {
    // The session is made on the manager device_ holds at this moment. After device_ is replaced,
    // a new pair() is needed.
    return testing::mirrorSession(controller_, *device_, operational ? kControllerNode : 0,
                                  operational ? kDeviceNode : 0, operational ? kFabricIndex : 0);
  }
  static uint32_t statusOf(const Message& m) {
    // 0xFFFF stands for anything that is not a status response, so an invoke response cannot pass
    // for status 0.
    uint32_t status = 0xFFFF;
    if (m.header.opcode == im::kStatusResponse) (void)im::decodeStatusResponse(m.payload, status);
    return status;
  }
  // The command status of an invoke response; 0xFFFF for any other answer.
  static uint32_t commandStatusOf(const Message& m) {
    im::InvokeResult result;
    if (m.header.opcode != im::kInvokeResponse || !im::decodeInvokeResponse(m.payload, result).ok()) return 0xFFFF;
    return result.status;
  }
  bool exchangesEnd() {
    // Polls for up to 100 x 50 ms = 5 s, well past the 1500 ms and 800 ms limits the fixture sets.
    // A wait is needed because an exchange's thread can still be finishing when the device already
    // has its answer.
    for (int i = 0; i < 100 && traffic_.activeExchanges() != 0; ++i) std::this_thread::sleep_for(50ms);
    return traffic_.activeExchanges() == 0;
  }

  // Declared first and so destroyed last, after the managers and the traffic that may refer to it.
  FakeHandler handler_;
  // Held by pointer so that a test can swap in a fresh device halfway through.
  std::unique_ptr<ExchangeManager> device_ = std::make_unique<ExchangeManager>();
  ExchangeManager controller_;
  // Destroyed first: it stops the controller's manager before anything the handler uses goes.
  DeviceTraffic traffic_{controller_, DeviceTraffic::Limits{Milliseconds(1500), Milliseconds(800), 32}};
};

// Each row runs on an exchange of its own over one shared session: script the answer, send the
// timed request if there is one, invoke, then compare the whole response payload and what the
// handler saw.
TEST_F(DeviceTrafficTest, AnInvokeReachesTheHandlerAsTheSessionsNodeAndItsAnswerComesBack) {
  // The first row shows how the response path is built: command 0x00 is answered with command
  // 0x01, so the expected path {0, 0x29, 0x01} takes endpoint and cluster from the request and the
  // command from the answer.
  const network::CommandPath queryImage{0, 0x29, 0x00}, notifyApplied{0, 0x29, 0x04};
  const Bytes responseFields{0x15, 0x24, 0x00, 0x00, 0x18};  // {0: 0}
  struct Row {
    const char* why;
    network::CommandPath path;
    std::optional<uint16_t> timedWindowMs;
    bool timedFlag;
    // In order: status, response command, its fields. {0x7E, 0, {}} names no response command, so
    // it must come back as a command status of 0x7E on the path that was invoked.
    network::InvokeAnswer answer;
    Bytes expected;  // the invoke response; empty: `status` in a status response
    uint32_t status;
    bool reachesHandler;
  } rows[] = {
      {"data answer: the response command's fields", queryImage, {}, false, {0, 0x01, responseFields},
       im::encodeInvokeResponse({0, 0x29, 0x01}, responseFields), 0, true},
      {"status-only answer", notifyApplied, {}, false, {0, 0, {}}, im::encodeInvokeStatusResponse(notifyApplied, 0), 0, true},
      {"refusing answer", notifyApplied, {}, false, {0x7E, 0, {}}, im::encodeInvokeStatusResponse(notifyApplied, 0x7E), 0,
       true},
      {"timed invoke within its window", notifyApplied, 2000, true, {0, 0, {}},
       im::encodeInvokeStatusResponse(notifyApplied, 0), 0, true},
      {"timed flag without a timed request", notifyApplied, {}, true, {0, 0, {}}, {}, im::kTimedRequestMismatch, false},
      {"timed request, then an untimed invoke", notifyApplied, 2000, false, {0, 0, {}}, {}, im::kTimedRequestMismatch,
       false},
  };
  const SessionHandle session = pair(true);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    {
      std::lock_guard lock(handler_.mutex);
      // Cleared so that the count checked at the end of the row covers this row alone.
      handler_.invokes.clear();
      handler_.invokeAnswer = row.answer;
    }
    auto exchange = device_->newExchange(session);
    // The timed request goes out on the same exchange as the invoke, which is what ties the two
    // together. Its status 0 must arrive before the invoke is sent.
    if (row.timedWindowMs) {
      ASSERT_EQ(0u, statusOf(ask(*exchange, kInteractionModelProtocol, im::kTimedRequest,
                                 im::encodeTimedRequest(*row.timedWindowMs))));
    }
    const Message answer =
        ask(*exchange, kInteractionModelProtocol, im::kInvokeRequest, im::encodeInvokeRequest(row.path, {}, row.timedFlag));
    if (row.expected.empty()) {
      EXPECT_EQ(row.status, statusOf(answer));
    } else {
      EXPECT_EQ(im::kInvokeResponse, answer.header.opcode);
      EXPECT_EQ(row.expected, answer.payload);
    }
    std::lock_guard lock(handler_.mutex);
    // A refused invoke must leave no entry at all. The check is fatal because invokes[0] is read
    // next.
    ASSERT_EQ(row.reachesHandler ? 1u : 0u, handler_.invokes.size());
    if (row.reachesHandler) {
      EXPECT_EQ((ScopedNodeId{kDeviceNode, kFabricIndex}), handler_.invokes[0].first);
      EXPECT_EQ(row.path.command, handler_.invokes[0].second.command);
    }
  }
  EXPECT_TRUE(handler_.onMatterThread);
  EXPECT_TRUE(exchangesEnd());
}

// Tells apart two kinds of failure: a status response that refuses the whole message, and an
// invoke response that carries kFailure for the command.
TEST_F(DeviceTrafficTest, InvokesOutsideAnOperationalSessionOrWithoutAnAnswerFail) {
  const Bytes invoke = im::encodeInvokeRequest({0, 0x29, 0x04}, {}, false);
  {
    auto overPase = device_->newExchange(pair(false));
    EXPECT_EQ(im::kUnsupportedAccess, statusOf(ask(*overPase, kInteractionModelProtocol, im::kInvokeRequest, invoke)));
    // The guard lives in this inner block because onInvoke takes the same mutex; holding it across
    // the next invoke would block the Matter thread.
    std::lock_guard lock(handler_.mutex);
    EXPECT_TRUE(handler_.invokes.empty()) << "a PASE invoke reached the handler";
  }
  const SessionHandle session = pair(true);
  {
    std::lock_guard lock(handler_.mutex);
    handler_.invokeAnswer.reset();
  }
  auto unanswered = device_->newExchange(session);
  // A handler that never answers: the command fails once the traffic stops waiting for it.
  EXPECT_EQ(im::kFailure, commandStatusOf(ask(*unanswered, kInteractionModelProtocol, im::kInvokeRequest, invoke)));

  // Clearing the handler on the Matter thread and waiting for it means that the next invoke surely
  // finds none.
  system::PlatformMgr().runOnEventLoopAndWait([&] { traffic_.setHandler(nullptr); });
  auto noHandler = device_->newExchange(session);
  EXPECT_EQ(im::kFailure, commandStatusOf(ask(*noHandler, kInteractionModelProtocol, im::kInvokeRequest, invoke)));
  auto read = device_->newExchange(session);
  EXPECT_EQ(im::kInvalidAction, statusOf(ask(*read, kInteractionModelProtocol, im::kReadRequest,
                                             im::encodeReadRequest({{0, 0x28, 2}}))))
      << "the controller serves no reads";
}

TEST_F(DeviceTrafficTest, BdxMessagesAreRelayedBothWaysInOrderWhileAnInvokeStillGoesThrough) {
  {
    std::lock_guard lock(handler_.mutex);
    // ReceiveInit gets the accept, the first BlockQuery the block and the second the last block.
    // The closing acknowledgement takes none, so three replies serve four messages.
    handler_.bdxReplies = {{kReceiveAccept, {0xA1}}, {kBlock, {0xB1}}, {kBlockEOF, {0xB2}}};
  }
  const SessionHandle session = pair(true);
  auto transfer = device_->newExchange(session);
  Message m = ask(*transfer, kBdxProtocol, kReceiveInit, {0x01});
  EXPECT_EQ(kBdxProtocol, m.header.protocolId);
  EXPECT_EQ(kReceiveAccept, m.header.opcode);
  EXPECT_EQ(Bytes{0xA1}, m.payload);

  // The transfer waits on the device: a command meanwhile is served by a thread of its own.
  auto invoke = device_->newExchange(session);
  const Message answer =
      ask(*invoke, kInteractionModelProtocol, im::kInvokeRequest, im::encodeInvokeRequest({0, 0x29, 0x04}, {}, false));
  EXPECT_EQ(im::kInvokeResponse, answer.header.opcode);
  // A lower bound only: the transfer's exchange must still be counted, while the invoke's may or
  // may not have finished by now.
  EXPECT_LE(1u, traffic_.activeExchanges()) << "the transfer's thread ended early";

  m = ask(*transfer, kBdxProtocol, kBlockQuery, {0x00});
  EXPECT_EQ(kBlock, m.header.opcode);
  EXPECT_EQ(Bytes{0xB1}, m.payload);
  m = ask(*transfer, kBdxProtocol, kBlockQuery, {0x01});
  EXPECT_EQ(kBlockEOF, m.header.opcode);
  EXPECT_EQ(Bytes{0xB2}, m.payload);
  // Sent without ask(), since no reply follows the final acknowledgement.
  ASSERT_TRUE(transfer->send(kBdxProtocol, kBlockAckEOF, Bytes{0x01}).ok());
  ASSERT_TRUE(transfer->waitForAck(5s).ok());

  // The acknowledgement shows that the message arrived, not that the handler has run on the Matter
  // thread, hence the wait for the fourth entry.
  ASSERT_TRUE(waitFor(handler_.mutex, handler_.changed, [&] { return handler_.bdx.size() == 4; }));
  std::lock_guard lock(handler_.mutex);
  const std::vector<uint8_t> types{kReceiveInit, kBlockQuery, kBlockQuery, kBlockAckEOF};
  for (size_t i = 0; i < types.size(); ++i) {
    EXPECT_EQ(types[i], handler_.bdx[i].second) << i;
    EXPECT_EQ((ScopedNodeId{kDeviceNode, kFabricIndex}), handler_.bdx[i].first) << i;
  }
  // Index 2 is the second BlockQuery, sent with {0x01}; the first carried {0x00}. A swap or a
  // repeat would show here.
  EXPECT_EQ((Bytes{0x01}), handler_.bdxPayloads[2]) << "the second query's counter";
  EXPECT_TRUE(handler_.onMatterThread);
  EXPECT_TRUE(exchangesEnd()) << "the transfer's exchange outlived its end";
}

TEST_F(DeviceTrafficTest, ADeviceThatGoesSilentMidTransferFreesItsThread) {
  struct Row {
    const char* why;
    bool stopsAcknowledging;  // else it acknowledges the reply but sends nothing more
  } rows[] = {{"reliable messaging gives up on the reply", true}, {"the device's silence outlasts the limit", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    {
      std::lock_guard lock(handler_.mutex);
      // Emptied so that the wait for one entry below is met by this row's message and not by an
      // earlier one.
      handler_.bdx.clear();
      handler_.bdxReplies = {{kReceiveAccept, {0xA1}}};
    }
    // The first row stops its manager, so the next one cannot go on with it. The inner block has
    // ended the old exchange by the time its manager is replaced.
    device_ = std::make_unique<ExchangeManager>();  // a fresh device for each row
    {
      auto transfer = device_->newExchange(pair(true));
      ASSERT_TRUE(transfer->send(kBdxProtocol, kReceiveInit, Bytes{0x01}).ok());
      // The device goes silent only once the handler has the ReceiveInit; stopping sooner could
      // lose the message and leave no transfer to abandon.
      ASSERT_TRUE(waitFor(handler_.mutex, handler_.changed, [&] { return handler_.bdx.size() == 1; }));
      if (row.stopsAcknowledging) {
        device_->stop();
      } else {
        Message accept;
        ASSERT_TRUE(transfer->receive(accept, 5s).ok());
        EXPECT_EQ(kReceiveAccept, accept.header.opcode);
      }
      // Checked while the device's end of the exchange is still open, so the controller must give
      // up by itself.
      EXPECT_TRUE(exchangesEnd());
    }
  }
}

TEST_F(DeviceTrafficTest, ReportsGoToTheirSubscriptionUntilCancelledThenEndIt) {
  FakeObserver observer;
  const SessionHandle session = pair(true);
  // subscribing() yields a ticket for a subscribe under way, and subscribeEnded() turns it into a
  // route from id 7 to the observer. The inner call is evaluated first, so the order holds.
  traffic_.subscribeEnded(kDeviceNode, traffic_.subscribing(kDeviceNode, &observer), 7);
  const auto report = [&](uint32_t id, std::optional<bool> on) {
    auto exchange = device_->newExchange(session);
    return statusOf(ask(*exchange, kInteractionModelProtocol, im::kReportData, reportData(id, on)));
  };
  EXPECT_EQ(im::kSuccess, report(7, true));
  EXPECT_EQ(im::kSuccess, report(7, std::nullopt)) << "a keep-alive";
  // The status alone does not show that the observer has been called, so the test waits for both
  // reports before it looks at them.
  ASSERT_TRUE(waitFor(observer.mutex, observer.changed, [&] { return observer.reports.size() == 2; }));
  {
    std::lock_guard lock(observer.mutex);
    EXPECT_EQ((std::pair<app::SubscriptionId, size_t>{7, 1}), observer.reports[0]);
    EXPECT_EQ((std::pair<app::SubscriptionId, size_t>{7, 0}), observer.reports[1]);
  }
  EXPECT_EQ(im::kInvalidSubscription, report(9, true)) << "an id never subscribed";

  system::PlatformMgr().runOnEventLoopAndWait([&] { traffic_.cancelSubscription(7); });
  EXPECT_EQ(im::kInvalidSubscription, report(7, false));
  system::PlatformMgr().runOnEventLoopAndWait([] {});  // what was posted before has run
  std::lock_guard lock(observer.mutex);
  // Still the two from before: neither the report for id 9 nor the one after the cancel may add to
  // them.
  EXPECT_EQ(2u, observer.reports.size()) << "the observer was called after the cancel";
}

TEST_F(DeviceTrafficTest, AReportThatOvertakesItsSubscribeWaitsForItInsteadOfEndingIt) {
  FakeObserver observer;
  const SessionHandle session = pair(true);
  struct Row {
    const char* why;
    app::SubscriptionId madeId;  // what the subscribe ends with (0: it failed)
    bool observerGone;           // the observer is forgotten while the subscribe runs
    uint32_t status;
  } rows[] = {{"the subscribe ends with that id", 5, false, im::kSuccess},
              {"the subscribe fails", 0, false, im::kInvalidSubscription},
              {"the observer went away meanwhile", 5, true, im::kInvalidSubscription}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    // Taken before the report is sent: the open ticket is the reason a report with an unknown id
    // from this node is held and not refused at once.
    const uint64_t ticket = traffic_.subscribing(kDeviceNode, &observer);
    auto exchange = device_->newExchange(session);
    // Sent without waiting for the answer, which comes only after subscribeEnded() below; ask()
    // would stall here.
    ASSERT_TRUE(exchange->send(kInteractionModelProtocol, im::kReportData, reportData(5, true)).ok());
    std::this_thread::sleep_for(100ms);  // the report waits meanwhile
    // The subscribe still ends with id 5, the id the report carries, yet the report must be
    // refused because nobody is left to receive it.
    if (row.observerGone) traffic_.cancelSubscriptionsOf(&observer);
    traffic_.subscribeEnded(kDeviceNode, ticket, row.madeId);
    Message answer;
    ASSERT_TRUE(exchange->receive(answer, 5s).ok());
    EXPECT_EQ(row.status, statusOf(answer));
    if (row.status == im::kSuccess) {
      EXPECT_TRUE(waitFor(observer.mutex, observer.changed, [&] { return observer.reports.size() == 1; }));
      // Takes the route for id 5 away again. Otherwise the reports of the later rows, which use
      // the same id, would be delivered directly and never wait.
      system::PlatformMgr().runOnEventLoopAndWait([&] { traffic_.cancelSubscription(5); });
    }
  }
  system::PlatformMgr().runOnEventLoopAndWait([] {});  // what was posted before has run
  std::lock_guard lock(observer.mutex);
  EXPECT_EQ(1u, observer.reports.size()) << "only the routed subscription reported";
}

TEST(ExchangeThreadsTest, NoMoreThanTheLimitRunAtOnceAndFinishedOnesMakeRoom) {
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false;
  // Declared after the mutex, the condition variable and the flag its work refers to, and so
  // destroyed before them.
  ExchangeThreads threads(2);
  const auto blocked = [&] {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return release; });
  };
  ASSERT_TRUE(threads.start(blocked));
  ASSERT_TRUE(threads.start(blocked));
  bool ran = false;
  // Work over the limit is refused on the spot, not queued: `ran` must still be false at the end,
  // after both places have become free.
  EXPECT_FALSE(threads.start([&] { ran = true; })) << "a third while two run";
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  // Both blocked threads wait on this one variable, so waking a single one would not do.
  changed.notify_all();
  for (int i = 0; i < 100 && threads.running() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(0u, threads.running());
  EXPECT_TRUE(threads.start([] {}));
  EXPECT_FALSE(ran) << "refused work ran";
}

}  // namespace
}  // namespace matter::ip

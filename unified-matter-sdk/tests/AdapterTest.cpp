/*
 * Checks how the adapter turns entry-point calls and slot answers into the host's callbacks. One
 * group of tests calls the adapter's operations with no controller set up, drains the Matter
 * thread and compares the text lines that Answers collected. Another group skips the operations:
 * it fills a handler's callback holders and invokes a slot function directly on the test thread,
 * so routing and conversion are seen without a stack round trip. The last test drives the
 * read-event bridge by hand. Results are compared as whole lists of strings, so a missing, extra
 * or reordered callback fails.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "unified-matter-sdk/tests/MatterThreadFixture.h"
#include "unified-matter-sdk/PairingStatusData.h"
#include "unified-matter-sdk/ReadClientListenerAdapter.h"
#include "unified-matter-sdk/VantraExternalDelegateAdapter.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegate.h"
#include "platform/logging/LogCapture.h"

namespace unified {
namespace {

using matter::Error;
namespace errors = matter::errors;
using matter::system::PlatformMgr;
using testing::drainMatterThread;
using namespace std::chrono_literals;

// Every answer an entry point produced: (kind of callback, status, whether a result came, thread).
struct Answers {
  // Guards the list and the flag in add(), since callbacks arrive on the Matter thread. The tests
  // read both without the lock, which relies on draining that thread first.
  std::mutex mutex;
  std::vector<std::string> calls;
  // Sticky: one call from another thread turns it false, and clearing `calls` does not set it
  // back.
  bool allOnMatterThread = true;

  void add(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
    allOnMatterThread = allOnMatterThread && PlatformMgr().isEventLoopThread();
  }
  template <typename Result>
  auto typed(const char* name) {
    // Builds a callback that records its arguments as text, for example "command ctx=7 status=3
    // null" for context 7, kIncorrectState and no result. It captures this object by pointer, so
    // the Answers must outlive the operation it is handed to.
    return [this, name](uint64_t context, uint32_t status, const Result* result) {
      add(std::string(name) + " ctx=" + std::to_string(context) + " status=" + std::to_string(status) +
          (result ? " result" : " null"));
    };
  }
  StatusCallback status() {
    return [this](uint64_t context, uint32_t status) {
      add("status ctx=" + std::to_string(context) + " status=" + std::to_string(status));
    };
  }
};

// Records what reaches a listener, both as short text lines and as copies of the event and
// attribute reports. With an Answers it also mirrors the lines there, which adds the thread check
// and the lock; `seen` itself has no lock.
class RecordingListener : public ReadClientListener {
 public:
  explicit RecordingListener(Answers* answers = nullptr) : answers_(answers) {}
  void OnRequestSent(uint64_t, uint32_t id) override { log("sent " + std::to_string(id)); }
  void OnSubscriptionStillActive(uint64_t) override { log("alive"); }
  void OnEventData(uint64_t, const EventReport& r) override {
    events.push_back(r);
    log("event");
  }
  void OnAttributeData(uint64_t, const PathData& r) override {
    attributes.push_back(r);
    log("attribute");
  }
  void OnSubscriptionEstablished(uint64_t, uint32_t previous, uint32_t id) override {
    log("established " + std::to_string(previous) + "->" + std::to_string(id));
  }
  void OnResubscriptionAttempt(uint64_t, uint32_t id, uint32_t cause) override {
    log("resubscribe " + std::to_string(id) + " cause=" + std::to_string(cause));
  }
  void OnDone(uint64_t context, uint32_t error) override {
    log("done ctx=" + std::to_string(context) + " status=" + std::to_string(error));
  }
  std::vector<std::string> seen;
  std::vector<EventReport> events;
  std::vector<PathData> attributes;

 private:
  void log(std::string line) {
    // Passes a copy on before the line is moved into `seen`; in the other order an empty string
    // could be mirrored.
    if (answers_) answers_->add(line);
    seen.push_back(std::move(line));
  }
  Answers* answers_;
};

// The facade is never initialised here, so the adapter's operations run without a controller
// behind them.
class AdapterTest : public testing::MatterThreadTest {
 protected:
  VantraUnifiedMatterDelegate facade;
  VantraExternalDelegateAdapter adapter;
  Answers answers;
};

// Without a controller set up, every operation is still answered exactly once, on the Matter
// thread, with the reason it could not run.
TEST_F(AdapterTest, OperationsWithoutAControllerAnswerOnceOnTheMatterThread) {
  // kIncorrectState is 3, so this reads " status=3".
  const std::string incorrectState = " status=" + std::to_string(errors::kIncorrectState);
  struct Case {
    const char* entry;
    std::function<void()> call;
    std::string answer;
  };
  // Each config is a local of its lambda and is gone before the Matter thread is drained, so an
  // operation has to take what it needs during the call. The command and write lists get one
  // element because empty lists are refused without an answer, as the next test shows.
  const Case cases[] = {
      {"sendCommand", [&] { SendCommandConfig c; c.commands.resize(1); adapter.sendCommand(&facade, &c, answers.typed<std::vector<CommandPathData>>("command"), 7); },
       "command ctx=7" + incorrectState + " null"},
      {"setCommissioningConfig of no type: only logged", [&] { CommissioningConfig c; adapter.setCommissioningConfig(&facade, &c, answers.status(), 7); },
       "status ctx=7 status=0"},
      {"writeAttributes", [&] { WriteAttributesConfig c; c.writes.resize(1); adapter.writeAttributes(&facade, &c, answers.typed<WriteAttributesResult>("write"), 7); },
       "write ctx=7" + incorrectState + " null"},
      {"resolveNodeAddress: no node answers", [&] { ResolveNodeAddressConfig c; adapter.resolveNodeAddress(&facade, &c, answers.typed<ResolveNodeAddressResult>("resolve"), 7); },
       "resolve ctx=7 status=" + std::to_string(errors::kNotFound) + " null"},
      {"getNodeConnectedAddress", [&] { NodeAddressConfig c; adapter.getNodeConnectedAddress(&facade, &c, answers.typed<NodeAddressResult>("address"), 7); },
       "address ctx=7" + incorrectState + " null"},
      {"createReadClient", [&] { CreateReadClientConfig c; adapter.createReadClient(&facade, &c, std::make_shared<RecordingListener>(&answers), 7); },
       "done ctx=7" + incorrectState},
      {"destroyReadClient", [&] { DestroyReadClientConfig c; adapter.destroyReadClient(&facade, &c, answers.status(), 7); },
       "status ctx=7" + incorrectState},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // The previous round drained the Matter thread, so its answer has already been recorded when
    // the list is emptied.
    answers.calls.clear();
    ::testing::internal::CaptureStdout();
    c.call();
    drainMatterThread();
    ::testing::internal::GetCapturedStdout();
    // Comparing the whole list checks the text and the count together: no answer and a second
    // answer both fail.
    EXPECT_EQ(answers.calls, std::vector<std::string>{c.answer});
    EXPECT_TRUE(answers.allOnMatterThread);
  }
}

// A null or empty config is reported as text only. The caller gets no callback, so it must not
// wait for one after such a call.
TEST_F(AdapterTest, RefusedRecordsPrintTheirMessageAndAreNeverAnswered) {
  struct Case {
    const char* entry;
    std::function<void()> call;
    // Compared exactly, so an empty string means that nothing may be printed.
    const char* printed;  // on standard output
    // Looked for among the captured log lines; null means the log is not checked for that entry.
    const char* logged;   // through the stack's logging
  };
  // Valid records with empty lists: they get past the null check and reach the separate message
  // for an empty payload.
  SendCommandConfig noCommands;
  WriteAttributesConfig noWrites;
  const Case cases[] = {
      {"pair", [&] { adapter.pair(&facade, nullptr, answers.status(), {}, 0); }, "", "pair::invalid config parameter"},
      {"unpairDevice", [&] { adapter.unpairDevice(&facade, nullptr, answers.status(), 0); }, "invalid config parameter\n", nullptr},
      {"sendCommand", [&] { adapter.sendCommand(&facade, nullptr, answers.typed<std::vector<CommandPathData>>("c"), 0); }, "invalid config parameter\n", nullptr},
      {"sendCommand without commands", [&] { adapter.sendCommand(&facade, &noCommands, answers.typed<std::vector<CommandPathData>>("c"), 0); },
       "Parsing Error\nCommand payload is empty.\n", nullptr},
      {"writeAttributes without writes", [&] { adapter.writeAttributes(&facade, &noWrites, answers.typed<WriteAttributesResult>("w"), 0); },
       "path payload is empty.\n", nullptr},
      {"createReadClient", [&] { adapter.createReadClient(&facade, nullptr, std::make_shared<RecordingListener>(&answers), 0); }, "",
       "createReadClient::invalid config parameter"},
      {"getNodeConfig", [&] { adapter.getNodeConfig(&facade, nullptr, answers.typed<NodeConfigResult>("g"), 0); }, "getNodeConfig - invalid config parameter\n", nullptr},
      {"setNodeConfig", [&] { adapter.setNodeConfig(&facade, nullptr, answers.status(), 0); }, "setNodeConfig - invalid config parameter\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    ::platform::logging::LogCapture capture;
    ::testing::internal::CaptureStdout();
    c.call();
    drainMatterThread();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed);
    if (c.logged) {
      EXPECT_TRUE(capture.contains(c.logged));
    }
    // The list is not cleared between rounds, so a late answer from an earlier entry fails here as
    // well.
    EXPECT_TRUE(answers.calls.empty());
  }
}

TEST_F(AdapterTest, AsyncScheduleWorkRunsOneItemAtATime) {
  // The first item blocks on this promise, which keeps the adapter busy for as long as the test
  // needs.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<std::thread::id> firstRanOn;
  EXPECT_TRUE(adapter.asyncScheduleWork(
      [&](uint64_t argument) {
        EXPECT_EQ(argument, 41u);
        firstRanOn.set_value(std::this_thread::get_id());
        // Bounded, so that a test that leaves early does not hold the worker forever.
        released.wait_for(10s);
      },
      41));
  ::testing::internal::CaptureStdout();
  bool secondRan = false;
  // Refused whether the first item has started or is still waiting to run, as nothing has been
  // awaited yet. The attempt after firstRanOn is ready covers the case where it is certainly
  // running.
  EXPECT_FALSE(adapter.asyncScheduleWork([&](uint64_t) { secondRan = true; }, 42));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "asyncScheduleWork is running");
  auto ranOn = firstRanOn.get_future();
  ASSERT_EQ(ranOn.wait_for(10s), std::future_status::ready);
  // The work runs on a thread other than the caller's.
  EXPECT_NE(ranOn.get(), std::this_thread::get_id());
  EXPECT_FALSE(adapter.asyncScheduleWork([&](uint64_t) { secondRan = true; }, 42)) << "still running";
  release.set_value();
  // Draining after the release lets the first item finish, so the adapter is idle again when the
  // third item is offered.
  drainMatterThread();
  // Atomic because the item writes it on another thread.
  std::atomic<uint64_t> third{0};
  EXPECT_TRUE(adapter.asyncScheduleWork([&](uint64_t argument) { third = argument; }, 43));
  drainMatterThread();
  EXPECT_EQ(third, 43u);
  // Refused work is dropped, not queued: it has still not run after the adapter became idle and
  // ran a later item.
  EXPECT_FALSE(secondRan);
}

TEST_F(AdapterTest, AFailedPostLeavesAsyncScheduleWorkIdle) {
  // Makes the next post to the event loop fail. The adapter must then clear its running mark, or
  // the valid item further down would be refused as if work were still in progress.
  PlatformMgr().failNextScheduleWork();
  bool ran = false;
  EXPECT_FALSE(adapter.asyncScheduleWork([&](uint64_t) { ran = true; }, 1));
  EXPECT_FALSE(adapter.asyncScheduleWork(nullptr, 1)) << "empty work is never run";
  EXPECT_TRUE(adapter.asyncScheduleWork([&](uint64_t) { ran = true; }, 2));
  drainMatterThread();
  EXPECT_TRUE(ran);
}

// A handler used only as the subject of direct slot calls.
class SlotSubject final : public MethodHandler {
 public:
  // The type decides how the common slot routes the handler. The context value 9 can be told apart
  // from the slot context, the adapter's address, which the SDK config test expects as first
  // argument.
  SlotSubject(VantraExternalDelegateAdapter& adapter, uint8_t type) : MethodHandler(nullptr, &adapter.methodHandlerSlot), type_(type) {
    contextValue = 9;
  }
  Error Execute() override { return Error(); }
  uint8_t GetType() const override { return type_; }

 private:
  uint8_t type_;
};

TEST_F(AdapterTest, CommonSlotRoutesByTypeAndRefusesUnknownTypesAndMistypedCallbacks) {
  SlotSubject unknown(adapter, 15);
  ::testing::internal::CaptureStdout();
  // Invokes the slot's function directly on the test thread with handler, slot context and status,
  // so the result can be checked without draining.
  adapter.methodHandlerSlot.function()(&unknown, &adapter, 3);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "invalid type : 15");

  SlotSubject status(adapter, kOtaOfferHandlerType);
  // This handler type wants a status callback, but the holder gets a node config callback. The
  // slot must notice the mismatch and print the error rather than call it.
  status.holder1.set(answers.typed<NodeConfigResult>("wrong type"));
  ::testing::internal::CaptureStdout();
  adapter.methodHandlerSlot.function()(&status, &adapter, 3);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "GetCallback Error : Type Casting!\n");
  EXPECT_TRUE(answers.calls.empty());

  SlotSubject init(adapter, kInitDeviceControllerHandlerType);
  // Starts at 1 so that the 0 expected below proves the callback ran and wrote it. Status 0x32
  // arrives as "50".
  uint64_t identifier = 1;
  init.holder1.set(InitDeviceControllerCallback([&](uint64_t, uint32_t s, uint64_t id) { answers.add(std::to_string(s)); identifier = id; }));
  adapter.methodHandlerSlot.function()(&init, &adapter, 0x32);
  EXPECT_EQ(answers.calls, std::vector<std::string>{"50"});
  EXPECT_EQ(identifier, 0u);
}

// With status 0, kinds 0 and 1 carry the first text and kinds 2 to 4 the second. Kind 6 is not
// accepted and turns the success into status 1 with no result. A failure status passes through
// unchanged, 0x2F as 47, also with no result.
TEST_F(AdapterTest, SdkConfigSlotConvertsByKind) {
  struct Case {
    uint32_t status;
    uint8_t kind;
    std::string expected;
  };
  const Case cases[] = {
      {0, 0, "0 kind=0 text=first"}, {0, 1, "0 kind=1 text=first"}, {0, 2, "0 kind=2 text=second"},
      {0, 3, "0 kind=3 text=second"}, {0, 4, "0 kind=4 text=second"}, {0, 6, "1 null"}, {0x2F, 0, "47 null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    SlotSubject handler(adapter, kGetSDKConfigHandlerType);
    std::string got;
    uint64_t firstArgument = 0;
    handler.holder1.set(NodeConfigCallback([&](uint64_t context, uint32_t s, const NodeConfigResult* r) {
      firstArgument = context;
      got = std::to_string(s) + (r ? " kind=" + std::to_string(r->kind) + " text=" + r->text : " null");
    }));
    ::testing::internal::CaptureStdout();
    adapter.getSDKConfigSlot.function()(&handler, &adapter, c.status, SdkConfigAnswer{c.kind, "first", "second"});
    // The kind is only complained about when the status is 0; a failed request prints nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.kind == 6 && c.status == 0 ? "Invalid type" : "");
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(firstArgument, reinterpret_cast<uintptr_t>(&adapter)) << "slot 11 passes the slot context";
  }
}

// The final answer goes to the status callback in holder1 and progress to the callback in holder2.
// Both append to one list, so a report sent to the wrong one, or to both, shows up.
TEST_F(AdapterTest, PairSlotSeparatesFinalAnswersFromProgress) {
  struct Case {
    uint8_t kind;
    Bytes data;
    std::vector<std::string> expected;
  };
  // Two bytes, stage 5 and then completed stage 4. The node id 77 in the expected line is not in
  // these bytes; it comes from the slot's own argument.
  const Bytes commissioningStatus = PairingReportWriter().u8(5).u8(4).data();
  const Case cases[] = {
      {kPairingFinished, {}, {"final 0"}},
      {kNextPayloadStarted, {}, {"progress 3 null"}},
      {12, {}, {}},
      {kCommissioningStatus, commissioningStatus, {"progress 6 stage=5 completed=4 node=77"}},
      {kCommissioningStatus, {0x05}, {}},  // too short for its fields: dropped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    SlotSubject handler(adapter, kPairHandlerType);
    std::vector<std::string> got;
    handler.holder1.set(StatusCallback([&](uint64_t, uint32_t s) { got.push_back("final " + std::to_string(s)); }));
    handler.holder2.set(PairStatusCallback([&](uint64_t, uint32_t kind, uint32_t, const PairingStatusData* data) {
      std::string line = "progress " + std::to_string(kind);
      // Data that is neither null nor PairingProgressData adds no suffix, so it matches none of
      // the expected lines.
      if (auto* progress = dynamic_cast<const PairingProgressData*>(data)) {
        line += " stage=" + std::to_string(progress->stage) + " completed=" + std::to_string(progress->completedStage) +
                " node=" + std::to_string(progress->nodeId);
      } else if (data == nullptr) {
        line += " null";
      }
      got.push_back(line);
    }));
    adapter.pairSlot.function()(&handler, &adapter, c.kind, 77, 0, c.data);
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(AdapterTest, CreateReadClientSlotReachesTheListener) {
  auto listener = std::make_shared<RecordingListener>();
  SlotSubject handler(adapter, kReadClientCallbackType);
  // The cast stores the pointer as ReadClientListener*, the type the slot asks for, rather than as
  // the recording class.
  handler.holder1.set(static_cast<ReadClientListener*>(listener.get()));
  adapter.createReadClientSlot.function()(&handler, &adapter, 12);
  EXPECT_EQ(listener->seen, std::vector<std::string>{"sent 12"});

  ::platform::logging::LogCapture capture;
  ::testing::internal::CaptureStdout();
  // A null listener and a null handler are told apart. The first prints the GetCallback line and
  // logs the callback message; the second only logs the handler message, which is why the print is
  // expected once.
  handler.holder1.set(static_cast<ReadClientListener*>(nullptr));
  adapter.createReadClientSlot.function()(&handler, &adapter, 12);
  adapter.createReadClientSlot.function()(nullptr, &adapter, 12);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "GetCallback Error : (ptr == nullptr)\n");
  EXPECT_TRUE(capture.contains("OnCreateReadClientHandlerResponse::invalid callback parameter"));
  EXPECT_TRUE(capture.contains("OnCreateReadClientHandlerResponse::invalid handler parameter"));
}

// Drives the bridge as a read client would, in the order of a subscription's life, and checks what
// the listener receives.
TEST(ReadClientListenerAdapter, ForwardsReadEventsWithCopiedData) {
  auto listener = std::make_shared<RecordingListener>();
  ReadClientListenerAdapter bridge(listener, 5);
  // The bridge remembers the last subscription id: the first call reports 0->10 and the second
  // 10->11.
  bridge.onSubscriptionEstablished(10);
  bridge.onSubscriptionEstablished(11);

  const Bytes tagged = {0x24, 0x01, 0x2A};  // context tag 1: 42
  matter::tlv::TLVReader reader;
  reader.init(tagged);
  // Moves the reader onto the element; a reader that was only initialised has no current element
  // to copy.
  ASSERT_TRUE(reader.next().ok());
  bridge.onAttributeData({1, 6, 0}, &reader, matter::app::StatusIB{});

  matter::app::EventHeader header;
  header.path = {1, 0x28, 2};
  header.priority = matter::app::PriorityLevel::kCritical;
  header.eventNumber = 99;
  header.timestamp = {matter::app::EventTimestamp::Type::kEpoch, 1234};
  matter::tlv::TLVReader unpositioned;  // copying fails: reported in the status, still forwarded
  ::platform::logging::LogCapture capture;
  bridge.onEventData(header, &unpositioned, nullptr);

  EXPECT_EQ(bridge.onResubscriptionNeeded(nullptr, Error(errors::kTimeout)).code(), 0u);
  // Adds no line of its own to `seen`. The status, 50 for kTimeout, reaches the listener with the
  // done call.
  bridge.onError(Error(errors::kTimeout));
  bridge.onDone(nullptr);

  EXPECT_EQ(listener->seen, (std::vector<std::string>{"established 0->10", "established 10->11", "attribute", "event",
                                                      "resubscribe 11 cause=50", "done ctx=5 status=50"}));
  ASSERT_EQ(listener->attributes.size(), 1u);
  // The copy drops the context tag: 24 01 2A becomes 04 2A, the same one-byte unsigned 42 with an
  // anonymous tag.
  EXPECT_EQ(listener->attributes[0].data, (Bytes{0x04, 0x2A}));
  ASSERT_EQ(listener->events.size(), 1u);
  EXPECT_EQ(listener->events[0].urgentOrCritical, 1);
  EXPECT_EQ(listener->events[0].timestampIsEpoch, 1);
  // No status was passed in, so this is the failed copy's own error, and the event was still
  // delivered.
  EXPECT_EQ(listener->events[0].status, errors::kIncorrectState);
  EXPECT_TRUE(capture.contains("To Buffer Error : Error 0x00000003: Incorrect state"));

  // Without a listener, the resubscription request is answered with an error instead of success.
  ReadClientListenerAdapter empty(nullptr, 0);
  EXPECT_EQ(empty.onResubscriptionNeeded(nullptr, Error()).code(), errors::kInternal);
}

}  // namespace
}  // namespace unified

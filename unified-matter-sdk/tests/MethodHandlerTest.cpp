/*
 * Checks how often a method handler runs, reports a status and is deleted once
 * scheduleMethodHandler has posted it to the Matter thread. Test handlers write into a trace owned
 * by the test, because they are gone by the time the counts are read. Plain handlers simply return
 * a chosen result, while device handlers also wait for a session that comes at once, later, with
 * an error or after cancellation. Tests schedule a handler, drain the Matter thread, trigger any
 * session event and drain again before checking.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "unified-matter-sdk/tests/MatterThreadFixture.h"
#include "unified-matter-sdk/VantraExternalDelegateAdapter.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegate.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegateImpl.h"
#include "platform/logging/LogCapture.h"
#include "unified-matter-sdk/methodhandlers/ConnectedDeviceHandler.h"

namespace unified {
namespace {

using matter::Error;
namespace errors = matter::errors;
using matter::system::PlatformMgr;
using testing::drainMatterThread;
using testing::onMatterThread;

// What one handler went through; outlives the handler.
struct Trace {
  // Taken by the callback for the three vectors. The plain counters are written without it and
  // read after a drain has waited for the Matter thread.
  std::mutex mutex;
  std::vector<uint32_t> statuses;     // each callback call
  std::vector<bool> callbackOnMatter;
  std::vector<std::thread::id> callbackThreads;
  int deletions = 0;
  int executions = 0;
  int connectedNotifications = 0;
  int failureHooks = 0;

  // The callback captures this trace's address, so the trace must outlive the handler and must not
  // move.
  StatusCallback callback() {
    return [this](uint64_t, uint32_t status) {
      std::lock_guard lock(mutex);
      statuses.push_back(status);
      callbackOnMatter.push_back(PlatformMgr().isEventLoopThread());
      callbackThreads.push_back(std::this_thread::get_id());
    };
  }
};

// A plain handler whose Execute returns a chosen result; routed as a status answer (type 26).
class PlainHandler final : public MethodHandler {
 public:
  // The handler gets the address of the adapter's slot, so tests declare the adapter first and
  // keep it alive longer.
  PlainHandler(VantraExternalDelegateAdapter& adapter, Trace& trace, Error result)
      : MethodHandler(nullptr, &adapter.methodHandlerSlot), trace_(trace), result_(result) {
    holder1.set(trace.callback());
  }
  ~PlainHandler() override { trace_.deletions++; }
  Error Execute() override {
    trace_.executions++;
    return result_;
  }
  uint8_t GetType() const override { return kDestroyReadClientHandlerType; }

 private:
  Trace& trace_;
  Error result_;
};

TEST(MethodHandler, ReportsAndDeletesAsItsFlagsSay) {
  // Sets TMPDIR before the stack starts, and removes the directory after it has stopped.
  testing::ScopedTmpdir tmpdir;
  ASSERT_TRUE(PlatformMgr().initChipStack().ok());
  ASSERT_TRUE(PlatformMgr().startEventLoopTask().ok());
  VantraExternalDelegateAdapter adapter;
  struct Case {
    const char* what;
    bool callOnSuccess;
    uint32_t result;
    std::vector<uint32_t> statuses;
  };
  const Case cases[] = {
      {"success with default flags: deleted silently", false, 0, {}},
      {"success with call-on-success: one 0", true, 0, {0}},
      {"failure with default flags: one error", false, errors::kTimeout, {errors::kTimeout}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::platform::logging::LogCapture capture;
    Trace trace;
    // The handler deletes itself after running, so the pointer must not be used once it has been
    // scheduled.
    auto* handler = new PlainHandler(adapter, trace, c.result == 0 ? Error() : Error(c.result));
    // Set before scheduling, because Execute may run on the other thread at once.
    handler->callOnSuccess = c.callOnSuccess;
    ASSERT_TRUE(scheduleMethodHandler(handler).ok());
    drainMatterThread();
    EXPECT_EQ(trace.executions, 1);
    EXPECT_EQ(trace.deletions, 1);
    // An exact comparison catches both missing and repeated calls; the two loops below pass
    // trivially when no callback came.
    EXPECT_EQ(trace.statuses, c.statuses);
    for (bool onMatter : trace.callbackOnMatter) EXPECT_TRUE(onMatter);
    for (auto id : trace.callbackThreads) EXPECT_NE(id, std::this_thread::get_id());
    // The log line is expected just for the failing case.
    EXPECT_EQ(capture.contains("Method handler failed: Error 0x00000032: Timeout"), c.result != 0);
  }
  PlatformMgr().stopEventLoopTask();
}

// scheduleMethodHandler takes ownership even when it fails, so the caller learns of the refusal
// from the returned error and must not delete the handler.
TEST(MethodHandler, ARefusedPostDeletesTheHandlerWithoutReporting) {
  ASSERT_TRUE(PlatformMgr().initChipStack().ok());
  ASSERT_TRUE(PlatformMgr().startEventLoopTask().ok());
  VantraExternalDelegateAdapter adapter;
  Trace trace;
  PlatformMgr().failNextScheduleWork();
  EXPECT_FALSE(scheduleMethodHandler(new PlainHandler(adapter, trace, Error())).ok());
  // Gives a wrongly queued handler the chance to run, so that zero executions means something.
  drainMatterThread();
  EXPECT_EQ(trace.executions, 0);
  EXPECT_EQ(trace.deletions, 1);
  EXPECT_TRUE(trace.statuses.empty());
  PlatformMgr().stopEventLoopTask();
}

// A connected-device handler whose work is a chosen result; routed as a status answer (type 26).
class DeviceHandler final : public ConnectedDeviceHandler {
 public:
  DeviceHandler(VantraUnifiedMatterDelegate& facade, VantraExternalDelegateAdapter& adapter, Trace& trace,
                uint64_t node, bool finishesInNotification, Error workResult)
      : ConnectedDeviceHandler(&facade, &adapter.methodHandlerSlot), trace_(trace), workResult_(workResult) {
    nodeId = node;
    // Says whether the work ends inside the notification. The cases below use false just with a
    // failing result, which ends the handler anyway.
    finished = finishesInNotification;
    holder1.set(trace.callback());
  }
  ~DeviceHandler() override { trace_.deletions++; }
  Error Execute() override {
    trace_.executions++;
    // The base class asks for the session and leads to one of the two hooks below, either during
    // this call or later.
    return ConnectedDeviceHandler::Execute();
  }
  Error OnDeviceConnected(matter::controller::OperationalDeviceProxy& device) override {
    // Each case has its own node id, so this catches a session delivered to the wrong handler.
    EXPECT_EQ(device.deviceId(), nodeId);
    trace_.connectedNotifications++;
    return workResult_;
  }
  // Counts the hook only. The status still comes from the base class, so a failed connection gives
  // one hook call and one reported error.
  void OnDeviceConnectionFailure(Error, const matter::controller::ScopedNodeId&) override { trace_.failureHooks++; }
  uint8_t GetType() const override { return kDestroyReadClientHandlerType; }

 private:
  Trace& trace_;
  Error workResult_;
};

// Answers session requests only when the test says so.
class ManualEstablisher : public matter::controller::SessionEstablisher {
 public:
  // Leaves the request pending until the test calls onSessionEstablished or
  // onSessionEstablishmentFailed on the commissioner.
  void establishSession(matter::controller::DeviceCommissioner&, const matter::controller::ScopedNodeId&) override {}
};

class ConnectedDeviceHandlerTest : public testing::MatterThreadTest {
 protected:
  // The device factory comes up before the commissioner, and the establisher is set last, on the
  // initialized commissioner.
  void SetUp() override {
    MatterThreadTest::SetUp();
    onMatterThread([this] {
      auto& impl = facade.impl();
      ASSERT_TRUE(impl.initDeviceFactory().ok());
      ASSERT_TRUE(impl.initCommissioner().ok());  // fabric id 0: no credentials needed here
      impl.commissioner().setSessionEstablisher(&establisher);
    });
  }
  // Declared first so that TMPDIR is set before the facade exists and the directory is removed
  // after the facade is gone.
  testing::ScopedTmpdir tmpdir;
  VantraUnifiedMatterDelegate facade;
  VantraExternalDelegateAdapter adapter;
  ManualEstablisher establisher;
};

TEST_F(ConnectedDeviceHandlerTest, EveryConnectionPathReportsAtMostOnceAndDeletesExactlyOnce) {
  enum class Then { kNothing, kConnect, kFail, kCancel };
  struct Case {
    const char* what;
    bool sessionUp;      // the device is connected before Execute asks
    bool finished;       // the work is all done inside the notification
    uint32_t workResult; // what OnDeviceConnected returns
    Then then;           // what happens after Execute returned
    std::vector<uint32_t> statuses;
    int failureHooks;
  };
  const Case cases[] = {
      {"connected at once, finished", true, true, 0, Then::kNothing, {}, 0},
      {"connected at once, work fails", true, false, errors::kInvalidArgument, Then::kNothing,
       {errors::kInvalidArgument}, 0},
      {"connected later, finished", false, true, 0, Then::kConnect, {}, 0},
      {"connected later, work fails", false, false, errors::kInvalidArgument, Then::kConnect,
       {errors::kInvalidArgument}, 0},
      {"connection fails", false, true, 0, Then::kFail, {errors::kTimeout}, 1},
      {"cancelled while waiting", false, true, 0, Then::kCancel, {}, 0},
  };
  uint64_t node = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The six cases use nodes 101 to 106, so a session left over from an earlier case can't
    // satisfy a later one.
    ++node;
    ::platform::logging::LogCapture capture;
    Trace trace;
    // Has to happen before scheduling, so that Execute finds the session already up.
    if (c.sessionUp) onMatterThread([&] { facade.impl().commissioner().onSessionEstablished(node); });
    DeviceHandler* handler = nullptr;
    handler = new DeviceHandler(facade, adapter, trace, node, c.finished, c.workResult == 0 ? Error() : Error(c.workResult));
    ASSERT_TRUE(scheduleMethodHandler(handler).ok());
    // Ensures that Execute has run and, without a session, that the request is waiting before the
    // next event is triggered.
    drainMatterThread();
    onMatterThread([&] {
      auto& commissioner = facade.impl().commissioner();
      switch (c.then) {
        case Then::kNothing: break;
        case Then::kConnect: commissioner.onSessionEstablished(node); break;
        case Then::kFail: commissioner.onSessionEstablishmentFailed(node, Error(errors::kTimeout)); break;
        case Then::kCancel:
          // The pointer is still valid here because no answer has come, so the handler hasn't
          // deleted itself. Deleting on the Matter thread keeps this from overlapping with a
          // session callback, and doing it before the session arrives tests that the destructor
          // withdraws the request.
          delete handler;                             // its owner gives up on it
          commissioner.onSessionEstablished(node);    // a late session must not reach it
          break;
      }
    });
    drainMatterThread();
    EXPECT_EQ(trace.executions, 1);
    // For a cancelled handler the one deletion is the test's own; a second would mean that the
    // late session still reached it.
    EXPECT_EQ(trace.deletions, 1);
    // Cancelling reports nothing, not even an error.
    EXPECT_EQ(trace.statuses, c.statuses);
    EXPECT_EQ(trace.failureHooks, c.failureHooks);
    // A failed or cancelled connection never reaches OnDeviceConnected; the other four cases reach
    // it once.
    EXPECT_EQ(trace.connectedNotifications, c.then == Then::kFail || c.then == Then::kCancel ? 0 : 1);
    for (bool onMatter : trace.callbackOnMatter) EXPECT_TRUE(onMatter);
    EXPECT_EQ(capture.contains("Device not connected: Error 0x00000032: Timeout"), c.then == Then::kFail);
  }
}

TEST_F(ConnectedDeviceHandlerTest, UnreachableDeviceFailsInExecuteAndIsReportedOnce) {
  // Without an establisher the request fails inside Execute itself, unlike the case above where
  // the failure comes later.
  onMatterThread([this] { facade.impl().commissioner().setSessionEstablisher(nullptr); });
  Trace trace;
  ASSERT_TRUE(scheduleMethodHandler(new DeviceHandler(facade, adapter, trace, 5, true, Error())).ok());
  drainMatterThread();
  // The base class could report this error both from the connection path and from Execute's
  // result; a single entry shows that it does so once.
  EXPECT_EQ(trace.statuses, std::vector<uint32_t>{errors::kAddressNotFound});
  EXPECT_EQ(trace.deletions, 1);
}

}  // namespace
}  // namespace unified

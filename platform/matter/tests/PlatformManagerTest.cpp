/*
 * Drives the process-wide platform manager: work posted from several threads, timers on a clock
 * moved by hand, and starting and stopping the event loop. The fixture starts the loop before a
 * test and stops it afterwards, and plain callbacks reach the test's data through global pointers
 * or their context argument. Since the loop runs on its own thread, tests wait with
 * runOnEventLoopAndWait() or stop the loop before they judge results.
 */
#include "platform/matter/system/PlatformManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/logging/LogCapture.h"

namespace matter::system {
namespace {

using namespace std::chrono_literals;

// order and onLoopThread grow in step, one element each per call of record(), under the mutex.
struct Recorder {
  std::mutex mutex;
  std::vector<intptr_t> order;
  std::vector<bool> onLoopThread;
};
Recorder* gRecorder = nullptr;

void record(intptr_t value) {
  std::lock_guard lock(gRecorder->mutex);
  gRecorder->order.push_back(value);
  gRecorder->onLoopThread.push_back(PlatformMgr().isEventLoopThread());
}

class PlatformManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder and clock are in place before the loop starts, and TearDown stops the loop
    // before taking them away, so callbacks do not find them gone.
    gRecorder = &recorder;
    PlatformMgr().setClock(&clock);
    ASSERT_TRUE(PlatformMgr().initChipStack().ok());
    ASSERT_TRUE(PlatformMgr().startEventLoopTask().ok());
  }
  void TearDown() override {
    PlatformMgr().stopEventLoopTask();
    PlatformMgr().setClock(nullptr);
    gRecorder = nullptr;
  }
  Recorder recorder;
  ManualClock clock;
};

TEST_F(PlatformManagerTest, RunsPostedWorkInOrderOnTheLoopThreadAndDrainsItAtStop) {
  // Two posting threads: each one's items keep their order; all run on the loop thread.
  std::thread a([] { for (intptr_t i = 0; i < 200; ++i) PlatformMgr().scheduleWork(record, i); });
  std::thread b([] { for (intptr_t i = 1000; i < 1200; ++i) PlatformMgr().scheduleWork(record, i); });
  a.join();
  b.join();
  ASSERT_TRUE(PlatformMgr().stopEventLoopTask().ok());  // runs what is still queued
  ASSERT_EQ(recorder.order.size(), 400u);
  // The value ranges tell the two threads apart. Starting one below each range makes 0 and 1000
  // the first values expected: 0, 1000, 1001, 1 passes, while 0, 2 fails.
  intptr_t lastA = -1, lastB = 999;
  for (intptr_t v : recorder.order) {
    intptr_t& last = v < 1000 ? lastA : lastB;
    EXPECT_EQ(v, last + 1);
    last = v;
  }
  for (bool onLoop : recorder.onLoopThread) EXPECT_TRUE(onLoop);
}

TEST_F(PlatformManagerTest, RefusesWorkWhenTheLoopIsNotRunningAndLogsIt) {
  ::platform::logging::LogCapture capture;
  PlatformMgr().failNextScheduleWork();
  EXPECT_EQ(PlatformMgr().scheduleWork(record, 1).code(), errors::kIncorrectState);
  ASSERT_TRUE(PlatformMgr().stopEventLoopTask().ok());
  EXPECT_EQ(PlatformMgr().scheduleWork(record, 2).code(), errors::kIncorrectState);
  // Stopping drains the queue, so item 1, had it been queued despite the error, would be recorded
  // by now.
  EXPECT_TRUE(recorder.order.empty());
  EXPECT_TRUE(capture.contains("Failed to schedule work: Error 0x00000003: Incorrect state"));
}

TEST_F(PlatformManagerTest, StopFromTheLoopThreadIsRefused) {
  std::promise<Error> result;
  PlatformMgr().runOnEventLoopAndWait([&] { result.set_value(PlatformMgr().stopEventLoopTask()); });
  EXPECT_EQ(result.get_future().get().code(), errors::kIncorrectState);
}

struct TimerLog {
  std::atomic<int> fired{0};
};
void onTimer(void* context) { static_cast<TimerLog*>(context)->fired++; }

TEST_F(PlatformManagerTest, TimersFollowTheInjectedClockAndCanBeCancelled) {
  TimerLog kept, cancelled;
  PlatformMgr().runOnEventLoopAndWait([&] {
    PlatformMgr().startTimer(500ms, onTimer, &kept);
    PlatformMgr().startTimer(500ms, onTimer, &cancelled);
    // A timer is identified by callback and context together, so the one armed with &kept stays.
    PlatformMgr().cancelTimer(onTimer, &cancelled);
  });
  clock.advance(499ms);
  PlatformMgr().runOnEventLoopAndWait([] {});
  EXPECT_EQ(kept.fired, 0);
  clock.advance(1ms);
  // The advance wakes the loop; a posted no-op after it proves the timer had its turn.
  for (int i = 0; i < 100 && kept.fired == 0; ++i) PlatformMgr().runOnEventLoopAndWait([] {});
  EXPECT_EQ(kept.fired, 1);
  EXPECT_EQ(cancelled.fired, 0);
  clock.advance(10s);
  PlatformMgr().runOnEventLoopAndWait([] {});
  EXPECT_EQ(kept.fired, 1);  // one-shot
}

std::vector<char>* gFiredOrder = nullptr;
// Needs no lock: timers fire on the loop thread, and the test copies the list in a task on that
// same thread.
void recordTimer(void* context) { gFiredOrder->push_back(*static_cast<const char*>(context)); }

TEST_F(PlatformManagerTest, DueTimersFireEarliestFirstAndTiesInTheOrderArmed) {
  std::vector<char> fired;
  gFiredOrder = &fired;
  static const char a = 'a', b = 'b', c = 'c', d = 'd', e = 'e';
  PlatformMgr().runOnEventLoopAndWait([] {
    PlatformMgr().startTimer(300ms, recordTimer, const_cast<char*>(&a));
    PlatformMgr().startTimer(100ms, recordTimer, const_cast<char*>(&b));
    PlatformMgr().startTimer(300ms, recordTimer, const_cast<char*>(&c));
    PlatformMgr().startTimer(200ms, recordTimer, const_cast<char*>(&d));
    PlatformMgr().startTimer(50ms, recordTimer, const_cast<char*>(&e));
    PlatformMgr().startTimer(400ms, recordTimer, const_cast<char*>(&b));  // re-armed: moves
    PlatformMgr().cancelTimer(recordTimer, const_cast<char*>(&d));
  });
  // One advance past every deadline: a single pass fires them all, in deadline order.
  clock.advance(1s);
  std::string order;
  for (int i = 0; i < 100 && order.size() < 4; ++i) {
    PlatformMgr().runOnEventLoopAndWait([&] { order.assign(fired.begin(), fired.end()); });
  }
  // e is due at 50 ms, a and c at 300 with a armed first, and b at 400 after its move from 100. d
  // was cancelled, and b appears once because re-arming replaces the old deadline.
  EXPECT_EQ(order, "eacb");
  gFiredOrder = nullptr;
}

TEST(PlatformManagerLifecycle, StartNeedsTheStackAndCanFailOnDemand) {
  // No fixture is used, so no SetUp has started the loop. The injected error comes back unchanged
  // and leaves the loop stopped.
  PlatformMgr().failNextStartEventLoopTask(Error(errors::kNoMemory));
  EXPECT_EQ(PlatformMgr().startEventLoopTask().code(), errors::kNoMemory);
  EXPECT_FALSE(PlatformMgr().isEventLoopRunning());
}

}  // namespace
}  // namespace matter::system

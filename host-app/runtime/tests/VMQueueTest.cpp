/*
 * Checks how work moves between a main loop and a VM queue, each on a real thread of its own. A
 * test drives a coroutine on one of them with runBlocking, and compares what it recorded once the
 * coroutine has ended. The isCurrent() checks inside the coroutines show on which thread a step or
 * a resumption landed. The clock and event tests use the VM queue alone.
 */
#include <utility>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "platform/logging/LogCapture.h"
#include "platform/macos/foundation/Bundle.h"
#include "platform/macos/logging/Logger.h"
#include "host-app/runtime/Clock.h"
#include "host-app/runtime/Hop.h"
#include "host-app/runtime/MainLoop.h"
#include "host-app/runtime/QueueEvent.h"
#include "host-app/runtime/VMActor.h"
#include "host-app/runtime/testing/VirtualClock.h"

namespace norvo::vm {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;

// A main loop on a thread of its own standing for the application's main thread, and a VM queue.
class VMQueueTest : public ::testing::Test {
 protected:
  // mainThread_ is declared after mainLoop_, so the loop is fully built when the new thread enters
  // run().
  VMQueueTest() : mainThread_([this] { mainLoop_.run(); }) {}
  ~VMQueueTest() override {
    // The loop must stop before the join, which would otherwise wait forever; destroying a thread
    // that is still joinable would end the process.
    mainLoop_.stop();
    mainThread_.join();
  }

  MainLoop mainLoop_;
  VMActor vmQueue_{"com.norvo.vesk.tests.vm-actor"};

 private:
  std::thread mainThread_;
};

TEST(VMActor, LabelIsTheBundleIdentifierFollowedByVmActor) {
  EXPECT_EQ("com.norvo.vesk.vm-actor", VMActor::labelFor("com.norvo.vesk"));
  VMActor& shared = VMActor::shared();
  // The expected label is built from the running process's own identifier, so the check does not
  // depend on how the test binary is bundled.
  EXPECT_EQ(VMActor::labelFor(platform::macos::mainBundleIdentifier()), shared.label());
  EXPECT_EQ(&shared, &VMActor::shared()) << "one queue per process";
}

TEST_F(VMQueueTest, TwoCallsSubmittedTogetherRunOneAfterTheOtherOnTheQueue) {
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  std::vector<std::string> order;  // Touched only on the VM queue.
  auto call = [&](std::string name) -> awaitable<void> {
    EXPECT_TRUE(vmQueue_.isCurrent());
    // The count goes up on entry and down on exit, so two overlapping calls would raise the
    // maximum to 2. The sleep below leaves a wide window for such an overlap to show.
    mostAtOnce = std::max(mostAtOnce.load(), ++running);
    std::this_thread::sleep_for(20ms);  // synchronous work holds the queue
    order.push_back(name);
    --running;
    co_return;
  };
  runBlocking(mainLoop_.executor(), [&]() -> awaitable<void> {
    auto memory = boost::asio::co_spawn(vmQueue_.executor(), call("memory"), boost::asio::use_awaitable);
    auto address = boost::asio::co_spawn(vmQueue_.executor(), call("address"), boost::asio::use_awaitable);
    co_await std::move(memory);
    co_await std::move(address);
    EXPECT_TRUE(mainLoop_.isCurrent());
  }());
  EXPECT_EQ(1, mostAtOnce.load());
  EXPECT_EQ((std::vector<std::string>{"memory", "address"}), order);
}

TEST_F(VMQueueTest, HopRunsOnTheQueueAndResumesOnTheMainLoopWithResultOrError) {
  runBlocking(mainLoop_.executor(), [&]() -> awaitable<void> {
    // The temporary closure lives until the whole co_await expression ends, so the coroutine may
    // use its captures throughout.
    const int value = co_await runOn(vmQueue_.executor(), [&]() -> awaitable<int> {
      EXPECT_TRUE(vmQueue_.isCurrent());
      co_return 42;
    }());
    EXPECT_EQ(42, value);
    EXPECT_TRUE(mainLoop_.isCurrent());

    bool thrown = false;
    try {
      co_await runOn(vmQueue_.executor(), []() -> awaitable<void> {
        throw std::runtime_error("guest gone");
        // Not reached, but it makes the lambda a coroutine: the exception is then thrown when the
        // awaitable runs, not when the lambda is called.
        co_return;
      }());
    } catch (const std::runtime_error& e) {
      thrown = std::string(e.what()) == "guest gone";
    }
    EXPECT_TRUE(thrown);
    EXPECT_TRUE(mainLoop_.isCurrent());
  }());
}

TEST_F(VMQueueTest, WorkCompletedOnAForeignThreadResumesOnTheQueue) {
  runBlocking(vmQueue_.executor(), [&]() -> awaitable<void> {
    auto event = std::make_shared<QueueEvent>(vmQueue_.executor());
    std::thread foreign([&, event] {
      // The foreign thread posts instead of calling set() itself, because the event may be touched
      // only on its executor. The posted item holds its own reference to the event.
      boost::asio::post(vmQueue_.executor(), [event] { event->set(); });
    });
    co_await event->wait();
    EXPECT_TRUE(vmQueue_.isCurrent());
    // The event is set by the item this thread posted, so the thread is about to finish and the
    // join holds the queue only briefly.
    foreign.join();
  }());
}

TEST_F(VMQueueTest, ATaskThatThrowsIsLoggedNotLost) {
  platform::logging::LogCapture capture;
  startTask(vmQueue_.executor(), []() -> awaitable<void> {
    throw std::runtime_error("socket closed");
    co_return;
  }(), platform::macos::Logger("com.norvo.vesk", "VMQueueTest"), "monitor");
  // The task's completion runs on the queue; a later item sees its log line.
  runBlocking(vmQueue_.executor(), []() -> awaitable<void> { co_return; }());
  // The expected text joins the label given to startTask with the exception's what().
  EXPECT_EQ(std::vector<std::string>{"Task monitor failed: socket closed"},
            capture.messages("com.norvo.vesk:VMQueueTest"));
}

TEST_F(VMQueueTest, QueueEventResumesEveryWaiterAndPassesItsError) {
  runBlocking(vmQueue_.executor(), [&]() -> awaitable<void> {
    QueueEvent event(vmQueue_.executor());
    int resumed = 0;
    for (int i = 0; i < 2; ++i) {
      // The lambda itself is passed, not its awaitable, so co_spawn keeps the closure alive while
      // the coroutine is suspended.
      boost::asio::co_spawn(vmQueue_.executor(), [&]() -> awaitable<void> {
        try {
          co_await event.wait();
        } catch (const std::runtime_error&) {
          ++resumed;
        }
      }, boost::asio::detached);
    }
    // Gives both waiters a turn to reach their wait; without it, a count of 0 would not show that
    // they are really waiting.
    co_await boost::asio::post(vmQueue_.executor(), boost::asio::use_awaitable);
    EXPECT_EQ(0, resumed);
    event.set(std::make_exception_ptr(std::runtime_error("link ended")));
    // If this call counted, it would replace the error with none, and the wait at the end would
    // not throw.
    event.set();  // only the first call counts
    co_await boost::asio::post(vmQueue_.executor(), boost::asio::use_awaitable);
    EXPECT_EQ(2, resumed);
    // Waiting after the event has happened does not suspend, and the stored error is thrown again
    // for this third waiter.
    EXPECT_THROW(co_await event.wait(), std::runtime_error);
  }());
}

TEST_F(VMQueueTest, AnInterruptedSleepEndsEarlyAsIfFinished) {
  const auto started = std::chrono::steady_clock::now();
  runBlocking(vmQueue_.executor(), [&]() -> awaitable<void> {
    SteadyClock clock;
    QueueEvent interrupt(vmQueue_.executor());
    boost::asio::co_spawn(vmQueue_.executor(), [&]() -> awaitable<void> {
      interrupt.set();
      co_return;
    }, boost::asio::detached);
    co_await clock.sleep(60s, &interrupt);  // interrupted while waiting
    co_await clock.sleep(60s, &interrupt);  // interrupted before it starts
  }());
  // A single uninterrupted sleep would already take 60 seconds, so staying under 10 proves that
  // both ended early.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST_F(VMQueueTest, VirtualClockRecordsSleepsAndMovesTimeWithoutWaiting) {
  testing::VirtualClock clock;
  std::vector<size_t> hookIndexes;
  clock.setSleepHook([&](Clock::Duration, size_t index) { hookIndexes.push_back(index); });
  const auto start = clock.now();
  runBlocking(vmQueue_.executor(), [&]() -> awaitable<void> {
    co_await clock.sleep(30s, nullptr);
    co_await clock.sleep(5s, nullptr);
    EXPECT_TRUE(vmQueue_.isCurrent());
  }());
  // The two sleeps of 30 and 5 seconds must show up in three places: the recorded list, the 35
  // seconds the clock moved, and the hook's indexes 0 and 1.
  EXPECT_EQ((std::vector<Clock::Duration>{30s, 5s}), clock.sleeps());
  EXPECT_EQ(35s, clock.now() - start);
  EXPECT_EQ((std::vector<size_t>{0, 1}), hookIndexes);
}

}  // namespace
}  // namespace norvo::vm

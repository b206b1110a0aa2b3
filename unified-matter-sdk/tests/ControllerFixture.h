#pragma once
// A controller brought up for a test: the facade and adapter over a private TMPDIR, and the
// initDeviceController round trip.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <utility>

#include "unified-matter-sdk/VantraExternalDelegateAdapter.h"
#include "unified-matter-sdk/VantraUnifiedMatterDelegate.h"
#include "unified-matter-sdk/tests/MatterThreadFixture.h"

namespace unified::testing {

// The stack runs from SetUp to TearDown; the controller storage lives in the test's TMPDIR.
class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(facade.Init()); }
  void TearDown() override {
    facade.Shutdown();
    shutDownControllerFactory();
  }

  // Initialises the controller through the adapter; the callback's (status, identifier).
  std::pair<uint32_t, uint64_t> initController(const InitDeviceControllerConfig* config) {
    std::promise<std::pair<uint32_t, uint64_t>> answer;
    std::atomic<int> calls{0};
    adapter.initDeviceController(&facade, config, [&](uint64_t, uint32_t status, uint64_t id) {
      EXPECT_TRUE(matter::system::PlatformMgr().isEventLoopThread());
      if (calls++ == 0) answer.set_value({status, id});
    }, 0);
    auto future = answer.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    drainMatterThread();
    EXPECT_EQ(calls, 1);
    return future.get();
  }

  ScopedTmpdir tmpdir;
  VantraUnifiedMatterDelegate facade;
  VantraExternalDelegateAdapter adapter;
};

}  // namespace unified::testing

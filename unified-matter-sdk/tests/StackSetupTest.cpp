// The stack's set-up steps and their failures. The stack is set up once per process and other
// tests set it up, so this case has a binary of its own.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "unified-matter-sdk/VantraUnifiedMatterDelegate.h"
#include "platform/logging/LogCapture.h"
#include "platform/matter/system/PlatformManager.h"
#include "platform/matter/system/StackInit.h"

namespace unified {
namespace {

using matter::Error;
namespace errors = matter::errors;
using matter::system::PlatformMgr;

// Each injected failure hits only the next call of its step, so the loop moves one step further
// per row. The last row injects nothing and must succeed, which shows that the earlier failures
// left nothing behind that blocks a new Init.
TEST(StackSetup, RunsItsStepsInOrderAndStopsAtTheFirstFailure) {
  struct Case {
    const char* what;
    std::function<void()> inject;
    // The text expected after "Stack setup: ". Comparing it with "Success" also gives the expected
    // return value of Init and whether the event loop should be running.
    std::string result;
  };
  // In this order: each row's step succeeds in the rows after it.
  const Case cases[] = {
      {"memory", [] { matter::system::failNextMemoryInit(Error(errors::kNoMemory)); }, "Error 0x0000000B: No memory"},
      {"BLE", [] { matter::ble::BLEMgr().failNextConfigure(Error(errors::kIncorrectState)); },
       "Error 0x00000003: Incorrect state"},
      {"stack", [] { PlatformMgr().failNextInitChipStack(Error(errors::kInternal)); }, "Error 0x000000AC: Internal error"},
      {"event loop", [] { PlatformMgr().failNextStartEventLoopTask(Error(errors::kNoMemory)); },
       "Error 0x0000000B: No memory"},
      {"none", [] {}, "Success"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The facade is new in each row and built before the capture starts, so the first captured
    // line comes from Init and not from construction.
    VantraUnifiedMatterDelegate facade;
    ::platform::logging::LogCapture capture;
    c.inject();
    EXPECT_EQ(facade.Init(), c.result == "Success");
    const auto lines = capture.messages();
    // Guards front(), back() and lines[1] below: with fewer than two lines the case ends here
    // instead of reading past the vector.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "Initializing service");
    EXPECT_EQ(lines.back(), "Stack setup: " + c.result);
    // The injected error is constructed in the lambda above, so the location in the log must name
    // this file, not the place that reports the failure.
    if (std::string(c.what) == "BLE") {
      EXPECT_TRUE(lines[1].starts_with("Error 0x00000003: Incorrect state at ")) << lines[1];
      EXPECT_NE(lines[1].find("StackSetupTest.cpp:"), std::string::npos) << "where the error arose: " << lines[1];
    }
    EXPECT_EQ(PlatformMgr().isEventLoopRunning(), c.result == "Success");
    // Called after a failed Init as well; the next row relies on starting with a stopped event
    // loop.
    facade.Shutdown();
    EXPECT_FALSE(PlatformMgr().isEventLoopRunning());
  }
  // Read after the last Shutdown, so the BLE configuration has to outlast the facade that set it.
  auto ble = matter::ble::BLEMgr().configuration();
  ASSERT_TRUE(ble.has_value());
  EXPECT_EQ(ble->adapterId, 0u);
  EXPECT_TRUE(ble->isCentral);
}

}  // namespace
}  // namespace unified

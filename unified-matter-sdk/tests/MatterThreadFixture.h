#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/matter/controller/DeviceControllerFactory.h"
#include "platform/matter/system/PlatformManager.h"

namespace unified::testing {

// Runs `work` on the Matter thread and waits for it.
inline void onMatterThread(const std::function<void()>& work) { matter::system::PlatformMgr().runOnEventLoopAndWait(work); }

// Waits until the work posted so far, and the work that work posts, has run.
inline void drainMatterThread() {
  for (int i = 0; i < 3; ++i) onMatterThread([] {});
}

// A private TMPDIR for the test (the controller storage lives there), removed afterwards.
class ScopedTmpdir {
 public:
  ScopedTmpdir() {
    char pattern[] = "/tmp/norvo-unified-XXXXXX";
    path_ = mkdtemp(pattern);
    if (const char* old = getenv("TMPDIR")) old_ = old;
    setenv("TMPDIR", path_.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (old_.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", old_.c_str(), 1);
    std::filesystem::remove_all(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string old_;
};

// Ends the process-wide factory a test brought up, so the next test in this process starts afresh.
inline void shutDownControllerFactory() { matter::controller::DeviceControllerFactory::getInstance().shutdown(); }

// Starts the stack's event loop for a test and stops it afterwards.
class MatterThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(matter::system::PlatformMgr().initChipStack().ok());
    ASSERT_TRUE(matter::system::PlatformMgr().startEventLoopTask().ok());
  }
  void TearDown() override {
    matter::system::PlatformMgr().stopEventLoopTask();
    shutDownControllerFactory();
  }
};

}  // namespace unified::testing

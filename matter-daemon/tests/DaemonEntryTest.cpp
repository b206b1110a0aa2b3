// The daemon's entry in this process, stopped by SIGINT while a peer is connected mid-frame and a
// task runs on the Matter thread: the clean-up waits for the task, runs on the main thread (the
// handler only wakes it) and logs its lines in order. Each test needs a process of its own.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "matter-daemon/DaemonEntry.h"
#include "matter-daemon/NorvoMatterService.h"
#include "matter-daemon/rpc/Log.h"
#include "platform/macos/foundation/testing/TestFiles.h"
#include "platform/matter/system/PlatformManager.h"

namespace {

using namespace std::chrono_literals;

std::atomic<bool> gTaskStarted{false};
std::atomic<bool> gTaskFinished{false};

void slowMatterTask(intptr_t) {
  gTaskStarted = true;
  std::this_thread::sleep_for(300ms);
  gTaskFinished = true;
}

// A connected client socket once the daemon listens at `path`; -1 after 5 s without.
int connectWhenListening(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return fd;
    }
    ::close(fd);
  }
  return -1;
}

// The daemon's lines with the thread that logged each.
class LineRecorder {
 public:
  LineRecorder() {
    rpc::setLogSink([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.push_back({std::string(line.substr(0, line.size() - 1)), pthread_self()});
    });
  }
  ~LineRecorder() { rpc::setLogSink({}); }

  struct Line {
    std::string text;
    pthread_t thread;
  };
  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool waitFor(const std::string& text) const {
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(5ms)) {
      const auto all = lines();
      if (std::any_of(all.begin(), all.end(), [&](const Line& l) { return l.text == text; })) {
        return true;
      }
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

TEST(DaemonEntryTest, SigintDuringAMatterTaskAndAHalfFrameCleansUpOnTheMainThread) {
  platform::macos::testing::TemporaryFolder folder;
  const std::string path = (folder / "m.sock").string();
  LineRecorder recorder;
  matterd::NorvoMatterService service;
  const pthread_t mainThread = pthread_self();

  std::thread driver([&] {
    const int fd = connectWhenListening(path);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(recorder.waitFor("[info - UnixTransport] Connected"));
    // A length prefix of 10 and three bytes of the envelope: the daemon waits for the rest.
    ASSERT_EQ(::send(fd, "\x0a\x08\x01\x10", 4, MSG_NOSIGNAL), 4);
    ASSERT_TRUE(matter::system::PlatformMgr().scheduleWork(slowMatterTask, 0).ok());
    while (!gTaskStarted) std::this_thread::sleep_for(1ms);
    pthread_kill(mainThread, SIGINT);
    // The peer stays connected until the daemon has closed its side.
    char byte = 0;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
    ::close(fd);
  });
  std::string program = "norvo-matterd";
  std::string argument = path;
  char* argv[] = {program.data(), argument.data(), nullptr};
  EXPECT_EQ(matterd::runDaemon(2, argv, service), 0);
  // The stack was shut down only after the running task had finished.
  EXPECT_TRUE(gTaskFinished);
  EXPECT_FALSE(matter::system::PlatformMgr().isEventLoopRunning());
  driver.join();
  EXPECT_FALSE(std::filesystem::exists(path));

  // The stop lines, each logged on the main thread.
  std::vector<std::string> stopLines;
  for (const auto& line : recorder.lines()) {
    const bool entry = line.text.starts_with("[info - MatterDaemon] ") &&
                       line.text.find("Using socket") == std::string::npos;
    if (entry || line.text == "[info - NorvoMatter] Tearing down Matter stack") {
      stopLines.push_back(line.text);
      EXPECT_TRUE(pthread_equal(line.thread, mainThread)) << line.text;
    }
  }
  EXPECT_EQ(stopLines, (std::vector<std::string>{"[info - MatterDaemon] Got SIGINT, exiting...",
                                                 "[info - MatterDaemon] Cleaning up application",
                                                 "[info - NorvoMatter] Tearing down Matter stack",
                                                 "[info - MatterDaemon] Goodbye"}));
}

}  // namespace

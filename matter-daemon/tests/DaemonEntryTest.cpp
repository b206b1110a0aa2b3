// The daemon's entry in this process, with a peer on its socket and a hand on the Matter thread:
// SIGINT while a peer is mid-frame and a Matter task runs (the clean-up waits for the task, runs
// on the main thread and logs its lines in order), SIGINT while a Matter task never returns (the
// process ends anyway, in a child), a trust-store action that finds another pending, and a stack
// that cannot be set up. Each test needs a process of its own.

#include <gtest/gtest.h>
#include <poll.h>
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
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "matter-daemon/DaemonEntry.h"
#include "matter-daemon/NorvoMatterService.h"
#include "platform/logging/LogCapture.h"
#include "platform/macos/foundation/testing/TestFiles.h"
#include "platform/matter/system/PlatformManager.h"
#include "platform/posix/testing/SentBytesRead.h"

namespace {

using namespace std::chrono_literals;

std::atomic<bool> gTaskStarted{false};
std::atomic<bool> gTaskFinished{false};

void slowMatterTask(intptr_t) {
  gTaskStarted = true;
  std::this_thread::sleep_for(300ms);
  gTaskFinished = true;
}

// A connected client socket once the daemon listens at `path`; -1 after 30 s without (a bound
// for a failing wait only: a loaded machine must not fail a passing test).
int connectWhenListening(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  for (auto deadline = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(10ms)) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return fd;
    }
    ::close(fd);
  }
  return -1;
}

using platform::logging::LogCapture;

// The kernel's id of the calling thread, as LogCapture records it.
std::size_t currentThread() { return static_cast<std::size_t>(::gettid()); }

using Bytes = std::vector<std::uint8_t>;

// Runs the daemon on this, the main, thread at socket `path` while `drive` runs on another
// thread with a connected peer socket; `drive` ends by sending the main thread SIGINT. Returns the
// daemon's exit status.
int runDaemonWhile(matterd::NorvoMatterService& service, const std::string& path,
                   const LogCapture& recorder, const std::function<void(int peer)>& drive) {
  const pthread_t mainThread = pthread_self();
  std::thread driver([&] {
    const int fd = connectWhenListening(path);
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(recorder.waitForText("[info - UnixTransport] Connected\n"));
    if (fd >= 0) drive(fd);
    pthread_kill(mainThread, SIGINT);
    if (fd >= 0) {
      // The peer stays connected until the daemon has closed its side.
      char byte = 0;
      EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);
      ::close(fd);
    }
  });
  std::string program = "norvo-matterd";
  std::string argument = path;
  char* argv[] = {program.data(), argument.data(), nullptr};
  const int status = matterd::runDaemon(2, argv, service);
  driver.join();
  return status;
}

// The next whole frame from `fd` (a one-byte length prefix is enough here); empty after 30 s.
Bytes readFrame(int fd) {
  pollfd ready{fd, POLLIN, 0};
  std::uint8_t length = 0;
  if (::poll(&ready, 1, 30000) != 1 || ::recv(fd, &length, 1, 0) != 1) return {};
  Bytes frame(length + 1u);
  frame[0] = length;
  std::size_t held = 1;
  while (held < frame.size()) {
    if (::poll(&ready, 1, 30000) != 1) return {};
    const ssize_t count = ::recv(fd, frame.data() + held, frame.size() - held, 0);
    if (count <= 0) return {};
    held += static_cast<std::size_t>(count);
  }
  return frame;
}

// Sends `bytes` and waits until the daemon has read them, so that they are in the daemon when
// the test signals it or closes.
void sendBytes(int fd, const Bytes& bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
  ASSERT_TRUE(platform::posix::testing::waitUntilSentBytesAreRead(fd, 30s)) << "the daemon did not read what was sent";
}

TEST(DaemonEntryTest, SigintDuringAMatterTaskAndAHalfFrameCleansUpOnTheMainThread) {
  platform::macos::testing::TemporaryFolder folder;
  const std::string path = (folder / "m.sock").string();
  LogCapture recorder;
  matterd::NorvoMatterService service;
  const int status = runDaemonWhile(service, path, recorder, [](int peer) {
    // A length prefix of 10 and three bytes of the envelope: the daemon waits for the rest.
    sendBytes(peer, {0x0a, 0x08, 0x01, 0x10});
    ASSERT_TRUE(matter::system::PlatformMgr().scheduleWork(slowMatterTask, 0).ok());
    while (!gTaskStarted) std::this_thread::sleep_for(1ms);
  });
  EXPECT_EQ(status, 0);
  // The stack was shut down only after the running task had finished.
  EXPECT_TRUE(gTaskFinished);
  EXPECT_FALSE(matter::system::PlatformMgr().isEventLoopRunning());
  EXPECT_FALSE(std::filesystem::exists(path));

  // The stop lines, each logged on the main thread.
  std::vector<std::string> stopLines;
  for (const auto& line : recorder.lines()) {
    const std::string text = line.text.substr(0, line.text.size() - 1);
    const bool entry = text.starts_with("[info - MatterDaemon] ") && text.find("Using socket") == std::string::npos;
    if (entry || text == "[info - NorvoMatter] Tearing down Matter stack") {
      stopLines.push_back(text);
      EXPECT_EQ(line.thread, currentThread()) << text;
    }
  }
  EXPECT_EQ(stopLines, (std::vector<std::string>{"[info - MatterDaemon] Got SIGINT, exiting...",
                                                 "[info - MatterDaemon] Cleaning up application",
                                                 "[info - NorvoMatter] Tearing down Matter stack",
                                                 "[info - MatterDaemon] Goodbye"}));
}

std::promise<void> gRelease;

void blockMatterThread(intptr_t) { gRelease.get_future().wait(); }

std::chrono::nanoseconds monotonicNow() {
  return std::chrono::steady_clock::now().time_since_epoch();
}

TEST(DaemonEntryDeathTest, SigintWhileTheMatterThreadNeverReturnsStillEndsTheProcessWithStatus0) {
  // Forked at the statement (no thread runs yet), so the child sees this folder too.
  GTEST_FLAG_SET(death_test_style, "fast");
  platform::macos::testing::TemporaryFolder folder;
  const std::string signalledAt = (folder / "signalled-at").string();
  EXPECT_EXIT(
      {
        LogCapture recorder;
        matterd::NorvoMatterService service;
        runDaemonWhile(service, (folder / "m.sock").string(), recorder, [&](int) {
          // Held for good: the teardown's wait for the Matter thread never ends by itself.
          matter::system::PlatformMgr().scheduleWork(blockMatterThread, 0);
          // The steady clock is the system's monotonic clock, the same in both processes.
          std::ofstream(signalledAt) << monotonicNow().count();
        });
        std::fprintf(stderr, "the clean-up returned\n");
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "");
  const auto ended = monotonicNow();
  long long signalled = 0;
  std::ifstream(signalledAt) >> signalled;
  ASSERT_GT(signalled, 0) << "the child never got to the signal";
  // The clean-up's own limit is 1.5 s; the rest is a margin for a loaded machine.
  EXPECT_LT(ended - std::chrono::nanoseconds(signalled), 10s);
}

TEST(DaemonEntryTest, ATrustStoreActionWhileAnotherIsPendingIsAnsweredIncorrectState) {
  platform::macos::testing::TemporaryFolder folder;
  LogCapture recorder;
  matterd::NorvoMatterService service;
  const int status = runDaemonWhile(service, (folder / "m.sock").string(), recorder, [](int peer) {
    // The Matter thread is held, so the first load stays pending while the second arrives.
    ASSERT_TRUE(matter::system::PlatformMgr().scheduleWork(blockMatterThread, 0).ok());
    // Requests {type 1, message id 1 and 2, service 2, method 10} with payload {action: 1}.
    sendBytes(peer, {0x0c, 0x08, 0x01, 0x10, 0x01, 0x18, 0x02, 0x20, 0x0a, 0x32, 0x02, 0x08, 0x01,
                     0x0c, 0x08, 0x01, 0x10, 0x02, 0x18, 0x02, 0x20, 0x0a, 0x32, 0x02, 0x08, 0x01});
    // Message 2 at once: {origin 2, code 3, incorrect state}.
    EXPECT_EQ(readFrame(peer),
              (Bytes{0x0a, 0x08, 0x02, 0x10, 0x02, 0x2a, 0x04, 0x08, 0x02, 0x10, 0x03}));
    gRelease.set_value();
    // Message 1 from the Matter thread: no directory yet, so 0 certificates (an empty message).
    EXPECT_EQ(readFrame(peer), (Bytes{0x06, 0x08, 0x02, 0x10, 0x01, 0x32, 0x00}));
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(recorder.waitForText(
      "[warn - TrustStore] Trust store path is empty, cannot load certificates\n"));
}

TEST(DaemonEntryTest, AStackThatCannotBeSetUpExits1AfterItsMessageWithoutASocket) {
  platform::macos::testing::TemporaryFolder folder;
  const std::string path = (folder / "m.sock").string();
  LogCapture recorder;
  matterd::NorvoMatterService service;
  matter::system::PlatformMgr().failNextInitChipStack(matter::Error(matter::errors::kNoMemory));
  std::string program = "norvo-matterd";
  std::string argument = path;
  char* argv[] = {program.data(), argument.data(), nullptr};
  EXPECT_EQ(matterd::runDaemon(2, argv, service), matterd::kStartUpFailed);
  EXPECT_TRUE(recorder.containsLine("[error - Manager] Error initializing service 2, with error code: 1"));
  EXPECT_TRUE(recorder.containsLine("[info - MatterDaemon] Cleaning up application"));
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace

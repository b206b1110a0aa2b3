/*
 * Tests readability handlers end to end over real pipes: the test thread writes, and the handler
 * runs on the queue's thread. Results pass between the two through a locked record, promises and
 * atomics. Waits for a handler are bounded, so a missing call shows up as a failure instead of a
 * hang. The cases cover reading up to end of file, and removing a handler from another thread and
 * from within itself.
 */
#include <fcntl.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/macos/foundation/FileHandle.h"

namespace platform::macos {
namespace {

using namespace std::chrono_literals;

void write(FileHandle& handle, std::string_view text) {
  handle.writeData({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// What a readability handler saw, for the test thread to wait on.
struct Received {
  // Guards the fields below, which the handler writes on its own thread while the test thread
  // reads them.
  std::mutex mutex;
  std::condition_variable changed;
  std::string bytes;
  int endOfFileCalls = 0;
  int calls = 0;
  std::thread::id thread;

  bool waitForEndOfFile() {
    std::unique_lock lock(mutex);
    // The predicate is tested before sleeping, so an end of file that came earlier is not missed.
    // The lock is released on return, so callers lock again to read the fields.
    return changed.wait_for(lock, 10s, [&] { return endOfFileCalls > 0; });
  }
};

TEST(Pipe, TheHandlerReadsEveryChunkOnASystemThreadAndStopsAfterEndOfFile) {
  Pipe pipe;
  Received received;
  pipe.fileHandleForReading()->setReadabilityHandler([&](FileHandle& handle) {
    const Data chunk = handle.availableData();
    std::lock_guard lock(received.mutex);
    ++received.calls;
    received.thread = std::this_thread::get_id();
    // An empty chunk is how availableData reports end of file.
    if (chunk.empty()) ++received.endOfFileCalls;
    received.bytes.append(chunk.begin(), chunk.end());
    received.changed.notify_all();
  });
  write(*pipe.fileHandleForWriting(), "hello ");
  write(*pipe.fileHandleForWriting(), std::string(200000, 'x'));  // more than the pipe holds at once
  // The reader sees end of file only once the write end is closed.
  pipe.fileHandleForWriting()->closeFile();

  ASSERT_TRUE(received.waitForEndOfFile());
  std::this_thread::sleep_for(50ms);  // room for a wrong extra call after end of file
  std::lock_guard lock(received.mutex);
  EXPECT_EQ("hello " + std::string(200000, 'x'), received.bytes);
  EXPECT_EQ(1, received.endOfFileCalls);
  EXPECT_NE(std::this_thread::get_id(), received.thread);
  EXPECT_TRUE(pipe.fileHandleForReading()->reachedEndOfFile());
}

TEST(Pipe, RemovingTheHandlerWaitsForARunningCall) {
  Pipe pipe;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  pipe.fileHandleForReading()->setReadabilityHandler([&](FileHandle& handle) {
    handle.availableData();
    entered.set_value();
    // The bound matters because all handles share one queue thread: a handler stuck here would
    // stall the others.
    released.wait_for(10s);
    finished = true;
  });
  write(*pipe.fileHandleForWriting(), "x");
  ASSERT_EQ(std::future_status::ready, entered.get_future().wait_for(10s));

  std::atomic<bool> removed{false};
  std::thread remover([&] {
    pipe.fileHandleForReading()->setReadabilityHandler({});
    removed = true;
  });
  // Gives a removal that fails to wait enough time to return and be caught by the next check.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(removed.load());
  release.set_value();
  remover.join();
  // The remover has been joined, so its removal has returned; by then the handler must have run to
  // its end.
  EXPECT_TRUE(finished.load());
}

TEST(Pipe, AHandlerMayRemoveItselfAndTheHandleThenReadsNothingMore) {
  Pipe pipe;
  std::promise<void> done;
  auto reading = pipe.fileHandleForReading();
  reading->setReadabilityHandler([&](FileHandle& handle) {
    handle.availableData();
    // This runs on the queue's thread, where waiting for the running call would mean waiting for
    // itself. Removal here must return at once and just stop further calls.
    handle.setReadabilityHandler({});
    done.set_value();
  });
  write(*pipe.fileHandleForWriting(), "x");
  ASSERT_EQ(std::future_status::ready, done.get_future().wait_for(10s));
  // O_NONBLOCK belongs to the open file description, so leaving it set would change later reads on
  // this handle from waiting to failing at once when the pipe is empty.
  EXPECT_EQ(0, ::fcntl(reading->fileDescriptor(), F_GETFL) & O_NONBLOCK) << "watching left reads non-blocking";
  reading->closeFile();
  EXPECT_TRUE(reading->availableData().empty());
  EXPECT_EQ(-1, reading->fileDescriptor());
}

}  // namespace
}  // namespace platform::macos

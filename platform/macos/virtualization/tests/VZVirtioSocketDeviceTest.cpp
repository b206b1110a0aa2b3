/*
 * Connects from the host to a guest's socket, with a plain Unix listener in the test process
 * playing the guest. The device delivers its results on an io_context that a worker thread runs,
 * while the test thread blocks in connect() until the handler has handed its outcome over through
 * a promise. A test binds the listener first where it needs one, then builds a device on the same
 * socket directory, so both meet at the path that guestSocketPath gives for the port.
 */
#include "platform/macos/virtualization/VZVirtioSocketDevice.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <system_error>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "platform/macos/foundation/testing/TestFiles.h"

namespace platform::macos {
namespace {

using namespace std::chrono_literals;

// A machine's queue on a thread of its own, a socket directory of its own, and a guest listener.
class VZVirtioSocketDeviceTest : public ::testing::Test {
 protected:
  VZVirtioSocketDeviceTest() : queueThread_([this] { queue_.run(); }) {
  }
  ~VZVirtioSocketDeviceTest() override {
    // The thread's run() returns only once the work guard is gone, so joining before this reset
    // would hang.
    keepRunning_.reset();
    queueThread_.join();
    if (listener_ >= 0) ::close(listener_);
  }

  // Binds the guest's socket for `port`; listens unless asked not to.
  void startGuestListener(uint32_t port, bool listening = true) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = guestSocketPath(socketDirectory_.path(), port);
    // Copying at most one byte less than the zeroed array holds keeps the path null-terminated.
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(0, ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address));
    // Binding alone creates the socket file, so a connection is then refused instead of failing
    // for a missing file.
    if (listening) {
      ASSERT_EQ(0, ::listen(listener_, 4));
    }
  }

  struct Outcome {
    std::unique_ptr<VZVirtioSocketConnection> connection;
    std::string error;  // what() of the error, if any
    bool onQueue = false;
  };

  Outcome connect(VZVirtioSocketDevice& device, uint32_t port) {
    std::promise<Outcome> promise;
    device.connectToPort(port, [&](std::unique_ptr<VZVirtioSocketConnection> connection,
                                   std::exception_ptr error) {
      // running_in_this_thread() is true only inside the queue's run(), which tells a handler run
      // there from one called directly by the test thread.
      Outcome outcome{std::move(connection), "", queue_.get_executor().running_in_this_thread()};
      try {
        if (error) std::rethrow_exception(error);
      } catch (const std::system_error& e) {
        outcome.error = e.what();
      }
      promise.set_value(std::move(outcome));
    });
    // The handler may already have run by now; the promise keeps the value until the future is
    // taken.
    auto future = promise.get_future();
    EXPECT_EQ(std::future_status::ready, future.wait_for(10s));
    return future.get();
  }

  boost::asio::io_context queue_{1};
  platform::macos::testing::TemporaryFolder socketDirectory_;
  int listener_ = -1;

 private:
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keepRunning_{
      queue_.get_executor()};
  // Declared last so that the queue and its work guard exist before the thread starts to run them.
  std::thread queueThread_;
};

TEST(GuestSocketPath, NamesTheSocketAfterThePort) {
  EXPECT_EQ("/run/guest/vsock-50051.sock", guestSocketPath("/run/guest", 50051));
}

TEST_F(VZVirtioSocketDeviceTest, ConnectsToTheGuestsSocketAndReportsOnTheQueue) {
  startGuestListener(50051);
  VZVirtioSocketDevice device(queue_.get_executor(), socketDirectory_.path());
  Outcome outcome = connect(device, 50051);
  ASSERT_NE(nullptr, outcome.connection) << outcome.error;
  EXPECT_TRUE(outcome.onQueue);

  const int fd = outcome.connection->fileDescriptor();
  EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
  // The connection has been waiting in the listener's backlog, so the client side could complete
  // before this accept.
  const int accepted = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  ASSERT_EQ(1, ::write(fd, "x", 1));
  char byte = 0;
  EXPECT_EQ(1, ::read(accepted, &byte, 1));

  outcome.connection->close();
  outcome.connection->close();  // a second close does nothing
  EXPECT_EQ(-1, outcome.connection->fileDescriptor());
  EXPECT_EQ(0, ::read(accepted, &byte, 1)) << "the guest sees the stream end";
  ::close(accepted);
}

TEST_F(VZVirtioSocketDeviceTest, FailuresCarryTheirCauseAndArriveOnTheQueue) {
  struct Case {
    const char* why;
    bool bindSocket;
    bool listening;
    std::string expected;
  } cases[] = {
      {"guest not started", false, false,
       "Failed to connect to guest port 50051: No such file or directory"},
      {"socket there but nobody listening", true, false,
       "Failed to connect to guest port 50051: Connection refused"},
  };
  // The order matters: the first row needs a directory without a socket file, and the second row
  // creates one there.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.bindSocket) startGuestListener(50051, c.listening);
    VZVirtioSocketDevice device(queue_.get_executor(), socketDirectory_.path());
    Outcome outcome = connect(device, 50051);
    EXPECT_EQ(nullptr, outcome.connection);
    EXPECT_EQ(c.expected, outcome.error);
    EXPECT_TRUE(outcome.onQueue);
  }
}

TEST_F(VZVirtioSocketDeviceTest, InjectedFailuresComeFirstThenRealConnections) {
  startGuestListener(50051);
  VZVirtioSocketDevice device(queue_.get_executor(), socketDirectory_.path());
  // The listener is up all along, so the first two errors can only be the injected ones, and the
  // third attempt reaches it.
  device.failNextConnections(2, ECONNRESET);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ("Failed to connect to guest port 50051: Connection reset by peer",
              connect(device, 50051).error);
  }
  EXPECT_NE(nullptr, connect(device, 50051).connection);
}

}  // namespace
}  // namespace platform::macos

/*
 * Drives a GuestAgentClient against a guest agent twin that tests start and kill, over a socket in
 * a temporary folder. The fixture owns the twin, the socket device, the VM queue and the client;
 * tests call makeClient first and then touch the client through onQueue, which runs a coroutine on
 * the queue and blocks the test thread until it ends. Results are checked against a separate
 * generated stub, and the course of events against captured log lines. Reconnection tests pass a
 * VirtualClock whose sleep hook runs on the queue and changes the scene at a chosen wait.
 */
#include "host-app/vm/GuestAgentClient.h"

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <boost/asio/use_awaitable.hpp>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include "host-app/vm/tests/GuestAgentTwin.h"
#include "platform/macos/foundation/testing/TestFiles.h"
#include "platform/logging/LogCapture.h"
#include "platform/macos/logging/Logger.h"
#include "host-app/runtime/Hop.h"
#include "host-app/runtime/testing/VirtualClock.h"
#include "protocol/vm_agent.grpc.pb.h"

namespace norvo::vm {
namespace {

using namespace std::chrono_literals;
using boost::asio::awaitable;
using platform::logging::LogCapture;

// The socket path is derived from this port, and the expected log lines below spell the number
// out, so they must change together.
constexpr std::uint32_t kGuestPort = 50051;

// Listing the folder takes a descriptor of its own, which is counted too. The result is therefore
// one too high each time, which does no harm as long as it is only compared with other results of
// this function.
int openDescriptorCount() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// The process's descriptor count once no socket is open any more (every link has been let go and
// gRPC has closed its descriptors on its own threads), or after 10 s.
int descriptorCountOnceNoSocketIsOpen() {
  auto socketCount = [] {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      // The link of a socket descriptor reads "socket:" and an inode number. A descriptor may be
      // closed between the listing and this read; the error_code overload then gives an empty
      // path, which does not count, instead of throwing.
      if (std::filesystem::read_symlink(entry.path(), error).native().starts_with("socket:")) ++count;
    }
    return count;
  };
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (socketCount() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  return openDescriptorCount();
}

// The process's descriptor count once it reaches `expected`, or after 10 s. A channel closes its
// descriptor on gRPC's threads after its last call, a moment after its owner let it go.
int descriptorCountSettlingAt(int expected) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // Waits for an exact match, so a count that stays above or below the expected one is returned as
  // it stands after the deadline and fails the caller's comparison.
  while (openDescriptorCount() != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  return openDescriptorCount();
}

// A VM queue, a guest socket directory with the real guest agent twin listening on the socket of
// port 50051, the machine's virtio socket device over that directory, and a client on it.
class GuestAgentClientTest : public ::testing::Test {
 protected:
  // The twin is only made here, not started: tests decide when the agent runs, and some never
  // start it.
  GuestAgentClientTest() {
    twin_ = std::make_unique<testing::GuestAgentTwin>(
        platform::macos::guestSocketPath(guestDirectory_.path(), kGuestPort),
        testing::writeScriptedSystemctl(guestDirectory_.path()));
    device_ = std::make_shared<platform::macos::VZVirtioSocketDevice>(queue_.executor(),
                                                                      guestDirectory_.path());
  }

  // The client goes first, while its queue, device and agent are all still there. It may be empty
  // if a test never made one, and reset then does nothing. The remaining members are destroyed
  // afterwards, in reverse order of declaration.
  ~GuestAgentClientTest() override {
    onQueue([&]() -> awaitable<void> {
      client_.reset();  // a client is destroyed on its queue
      co_return;
    });
    twin_.reset();
  }

  // The clock decides how the monitor's waits pass: the default one really waits, a VirtualClock
  // records the waits for the test to compare. Creation runs on the queue, like all other use of
  // the client.
  void makeClient(std::shared_ptr<Clock> clock = std::make_shared<SteadyClock>()) {
    onQueue([&]() -> awaitable<void> {
      client_ = GuestAgentClient::create(
          queue_, platform::macos::Logger("com.norvo.vesk.tests", GuestAgentClient::logCategory),
          device_, kGuestPort, clock);
      co_return;
    });
  }

  // Runs `work` on the VM queue and waits for it.
  template <class T>
  T onQueue(std::function<awaitable<T>()> work) {
    // The work parameter lives until runBlocking returns. That matters because a coroutine lambda
    // keeps its captures in the lambda object and not in the coroutine frame, so the object must
    // outlast the last resume. Never call this from the queue itself, for instance in a sleep
    // hook: it would block the queue it is waiting for.
    return runBlocking(queue_.executor(), work());
  }
  void onQueue(std::function<awaitable<void>()> work) { runBlocking(queue_.executor(), work()); }

  // Polls `condition` on the VM queue until it holds or `timeout` passes.
  bool eventually(std::function<bool()> condition, std::chrono::seconds timeout = 20s) {
    // The condition runs on the queue, so it may read the client without a lock, while the pause
    // between tries is on the test thread and leaves the queue free to make progress. A time-out
    // only returns false; the caller has to assert it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      bool holds = false;
      onQueue([&]() -> awaitable<void> {
        holds = condition();
        co_return;
      });
      if (holds) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // The answer of the twin to the same call, through an independent generated stub.
  template <class Response, class Request, class Method>
  Response referenceAnswer(Method method, const Request& request) {
    // Needs a started twin. The call blocks the test thread and bypasses the client, its device
    // and its queue, so an error in those cannot show up on both sides of a comparison.
    auto stub = ::VMAgent::NewStub(grpc::CreateChannel(
        "unix:" + platform::macos::guestSocketPath(guestDirectory_.path(), kGuestPort).string(),
        grpc::InsecureChannelCredentials()));
    grpc::ClientContext context;
    Response response;
    // The method is a pointer to a member of the stub, which lets one helper serve different
    // calls. A failed call marks the test as failed and returns the response as it is, without
    // ending the test.
    EXPECT_TRUE(((*stub).*method)(&context, request, &response).ok());
    return response;
  }

  // The owner's road with the real clock: the agent runs, the client connects and monitors, then
  // the agent is killed; returns once the first reconnection attempt has failed.
  void connectMonitorAndKillTheAgent() {
    // The agent must listen before connect, and monitoring starts on a live link, so the kill is
    // what ends the run loop. A failed ASSERT here leaves only this helper, which is why callers
    // wrap it in ASSERT_NO_FATAL_FAILURE.
    twin_->start();
    makeClient();
    onQueue([&]() -> awaitable<void> {
      co_await client_->connect();
      client_->startMonitoring();
    });
    twin_->kill();
    ASSERT_TRUE(eventually([&] {
      return capture_.contains("Reconnection failed: Failed to connect to guest port 50051: "
                               "Connection refused, retrying in 1s");
    }));
  }

  // Filtering by logger name keeps lines from other loggers out of the exact comparisons.
  std::vector<std::string> clientLines() const { return capture_.messages(std::string("com.norvo.vesk.tests:") + GuestAgentClient::logCategory); }

  // Members are destroyed from the bottom up, so the capture and the queue outlive the client, the
  // device and the twin that may still use them.
  LogCapture capture_;
  VMActor queue_{"com.norvo.vesk.tests.vm-actor"};
  platform::macos::testing::TemporaryFolder guestDirectory_;  // outlives the twin and the device
  std::unique_ptr<testing::GuestAgentTwin> twin_;
  std::shared_ptr<platform::macos::VZVirtioSocketDevice> device_;
  std::shared_ptr<GuestAgentClient> client_;
};

TEST_F(GuestAgentClientTest, CallsBeforeConnectFailAtOnceWithNotConnectedAndLogNothing) {
  // The twin is not started, so a call that tried to reach the socket would fail with some other
  // error than notConnected.
  makeClient();
  const std::vector<std::pair<const char*, std::function<awaitable<void>()>>> calls = {
      {"getIPAddress", [&]() -> awaitable<void> { co_await client_->getIPAddress(); }},
      {"getMemoryUsage", [&]() -> awaitable<void> { co_await client_->getMemoryUsage(); }},
      {"controlService", [&]() -> awaitable<void> { co_await client_->controlService("norvo-vesk", SERVICE_ACTION_START); }},
      {"getServiceStatus", [&]() -> awaitable<void> { co_await client_->getServiceStatus("norvo-vesk"); }},
      {"checkHealth", [&]() -> awaitable<void> { co_await client_->checkHealth("http://localhost:4859"); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    try {
      // An exception thrown in the coroutine comes out of onQueue on the test thread, where it can
      // be caught. An exception of another type is not caught here and fails the whole test.
      onQueue(call);
      ADD_FAILURE() << "the call went out";
    } catch (const GuestAgentError& error) {
      EXPECT_EQ(GuestAgentError::notConnected(), error);
      EXPECT_STREQ("Guest agent client is not connected", error.what());
    }
  }
  EXPECT_EQ(std::vector<std::string>{}, clientLines());
}

TEST_F(GuestAgentClientTest, EachCallReturnsWhatTheAgentAnswersAndResumesOnTheQueue) {
  twin_->start();
  makeClient();
  GetServiceStatusRequest statusRequest;
  statusRequest.set_service_name("norvo-vesk");
  // Fetched from the twin because the address depends on the machine the test runs on and cannot
  // be written down here.
  const auto expectedAddress =
      referenceAnswer<GetIPAddressResponse>(&::VMAgent::Stub::GetIPAddress, google::protobuf::Empty());
  const auto expectedStatus =
      referenceAnswer<GetServiceStatusResponse>(&::VMAgent::Stub::GetServiceStatus, statusRequest);

  // Results are awaited into variables first: GCC 12 destroys brace-initialised temporaries of
  // a co_await expression twice.
  const ServiceControlResult restarted{true, "restart norvo-vesk done", 0};
  // The stop is refused by the scripted systemctl with exit code 5. A refusal is an ordinary
  // result with success=false, not an exception, so both outcomes go through the same comparison.
  const ServiceControlResult stopFailed{false, "stopping norvo-vesk failed", 5};
  const ServiceStatus referenceStatus{expectedStatus.is_active(), expectedStatus.status(),
                                      expectedStatus.sub_state()};
  const ServiceStatus running{true, "active", "running"};
  onQueue([&]() -> awaitable<void> {
    co_await client_->connect();
    EXPECT_TRUE(client_->isConnected());

    const std::string address = co_await client_->getIPAddress();
    EXPECT_EQ(expectedAddress.ip_address(), address);
    // gRPC finishes calls on its own threads; this checks that the coroutine was brought back to
    // the VM queue before it went on, since the client's state is used there without locks.
    EXPECT_TRUE(queue_.isCurrent());

    const GetMemoryUsageResponse memory = co_await client_->getMemoryUsage();
    EXPECT_TRUE(memory.has_system());
    EXPECT_GT(memory.system().total_bytes(), 0u);
    EXPECT_FALSE(memory.processes().empty());
    EXPECT_TRUE(queue_.isCurrent());

    const ServiceControlResult restart = co_await client_->controlService("norvo-vesk", SERVICE_ACTION_RESTART);
    EXPECT_EQ(restarted, restart);
    const ServiceControlResult stop = co_await client_->controlService("norvo-vesk", SERVICE_ACTION_STOP);
    EXPECT_EQ(stopFailed, stop);
    const ServiceStatus status = co_await client_->getServiceStatus("norvo-vesk");
    // Compared twice: with the stub's answer, to show the client passes fields on unchanged, and
    // with fixed values, to show the answer itself is the scripted one.
    EXPECT_EQ(referenceStatus, status);
    EXPECT_EQ(running, status);

    // An address the agent cannot probe also comes back as a normal response, with healthy=false
    // and an error text, and does not throw.
    const CheckHealthResponse health = co_await client_->checkHealth("ftp://localhost:4859");
    EXPECT_FALSE(health.healthy());
    EXPECT_FALSE(health.error().empty());
    EXPECT_TRUE(queue_.isCurrent());
  });

  // The list is complete and in order. The calls are not logged alike: getMemoryUsage leaves only
  // its "Calling" line and checkHealth only its result, so the six calls after connect give ten
  // lines, plus two for connecting.
  EXPECT_EQ((std::vector<std::string>{
                "Connecting to guest agent on VSOCK port 50051",
                "Guest agent client ready",
                "Calling getIPAddress RPC",
                "Received IP address: " + expectedAddress.ip_address(),
                "Calling getMemoryUsage RPC",
                "Calling controlService RPC: restart norvo-vesk",
                "controlService result: success=true, exitCode=0",
                "Calling controlService RPC: stop norvo-vesk",
                "controlService result: success=false, exitCode=5",
                "Calling getServiceStatus RPC for norvo-vesk",
                "getServiceStatus result: isActive=true, status=active, subState=running",
                "checkHealth result: healthy=false, statusCode=0",
            }),
            clientLines());
  EXPECT_EQ(spdlog::level::debug, capture_.lines().back().level) << "checkHealth logs at debug only";
}

TEST_F(GuestAgentClientTest, ANonZeroStatusFromTheAgentReachesTheCallerUnchanged) {
  twin_->start();
  makeClient();
  onQueue([&]() -> awaitable<void> {
    co_await client_->connect();
    // The error is caught inside the coroutine so that the same link can be used again below. That
    // second call stands after the handler because co_await is not allowed inside a catch block.
    try {
      // Not UTF-8: the agent cannot decode the request and answers INTERNAL.
      co_await client_->getServiceStatus("\xff");
      ADD_FAILURE() << "the call succeeded";
    } catch (const protocol::RpcError& error) {
      EXPECT_EQ(grpc::StatusCode::INTERNAL, error.code());
      EXPECT_STREQ("Could not decode the request message.", error.what());
    }
    EXPECT_TRUE(client_->isConnected()) << "a failed call leaves the link alone";
    const std::string address = co_await client_->getIPAddress();
    EXPECT_FALSE(address.empty());
  });
}

TEST_F(GuestAgentClientTest, StartMonitoringTwiceStartsOneTaskThatWaitsForAClient) {
  auto clock = std::make_shared<testing::VirtualClock>();
  makeClient(clock);
  // The index counts from 0, so the shutdown flag is set during the third wait and the monitor
  // stops after it.
  clock->setSleepHook([&](Clock::Duration, size_t index) {
    if (index == 2) client_->setShuttingDown(true);  // the hook runs on the queue
  });
  onQueue([&]() -> awaitable<void> {
    client_->startMonitoring();
    client_->startMonitoring();
    co_return;
  });
  // The client was never connected, so each turn of the monitor finds nothing to watch, logs that
  // and waits one second on the virtual clock.
  ASSERT_TRUE(eventually([&] { return clock->sleeps().size() >= 3; }));
  std::this_thread::sleep_for(50ms);  // a second task would keep sleeping
  // Exactly three waits and three lines: a second task on the same clock would add its own to
  // both.
  EXPECT_EQ((std::vector<Clock::Duration>{1s, 1s, 1s}), clock->sleeps());
  EXPECT_EQ(std::vector<std::string>(3, "No client to monitor, waiting..."), clientLines());
}

TEST_F(GuestAgentClientTest, AKilledAgentIsReconnectedWithDoublingWaitsInVirtualTime) {
  twin_->start();
  auto clock = std::make_shared<testing::VirtualClock>();
  makeClient(clock);
  // The agent comes back during the seventh wait.
  clock->setSleepHook([&](Clock::Duration, size_t index) {
    if (index == 6) twin_->start();
  });
  onQueue([&]() -> awaitable<void> {
    co_await client_->connect();
    client_->startMonitoring();
  });
  twin_->kill();
  ASSERT_TRUE(eventually([&] { return capture_.contains("Reconnection successful"); }));

  // The wait doubles from 1 s up to 16 s; the next step would be 32 s but is held at 30 s, and
  // stays there. In real time this would take 91 s.
  EXPECT_EQ((std::vector<Clock::Duration>{1s, 2s, 4s, 8s, 16s, 30s, 30s}), clock->sleeps());
  const std::string refused = "Failed to connect to guest port 50051: Connection refused";
  std::vector<std::string> expected = {
      "Connecting to guest agent on VSOCK port 50051", "Guest agent client ready",
      "Starting gRPC client run loop", "gRPC client run loop ended normally",
      "Connection lost, attempting to reconnect..."};
  // Each failed attempt logs two lines, so the full list has 5 + 14 + 4 = 23 entries.
  for (const char* wait : {"1s", "2s", "4s", "8s", "16s", "30s", "30s"}) {
    expected.push_back("Connecting to guest agent on VSOCK port 50051");
    expected.push_back("Reconnection failed: " + refused + ", retrying in " + wait);
  }
  expected.insert(expected.end(), {"Connecting to guest agent on VSOCK port 50051",
                                   "Guest agent client ready", "Reconnection successful",
                                   "Starting gRPC client run loop"});
  // "Reconnection successful" is not the last line: the run loop logs its start after it. Waiting
  // for the full number keeps the comparison from running too early.
  ASSERT_TRUE(eventually([&] { return clientLines().size() >= expected.size(); }));
  std::vector<std::string> lines = clientLines();
  // A killed peer ends the stream, or resets it when it had unread bytes: either ends the loop.
  if (lines.size() > 3 && lines[3] == "gRPC client run loop ended with error: Guest agent link failed: Connection reset by peer") {
    lines[3] = "gRPC client run loop ended normally";
  }
  EXPECT_EQ(expected, lines);

  // A real call shows that the new link carries traffic and that the client does not merely report
  // itself connected.
  onQueue([&]() -> awaitable<void> {
    EXPECT_TRUE(client_->isConnected());
    const std::string address = co_await client_->getIPAddress();
    EXPECT_FALSE(address.empty());
  });
}

TEST_F(GuestAgentClientTest, AKilledAgentIsReconnectedInRealTime) {
  ASSERT_NO_FATAL_FAILURE(connectMonitorAndKillTheAgent());
  // The first wait of 1 s has just been announced. If the agent is not listening by the end of it,
  // a later attempt still finds it within the 20 s that eventually allows.
  twin_->start();
  ASSERT_TRUE(eventually([&] { return capture_.contains("Reconnection successful"); }));
  onQueue([&]() -> awaitable<void> {
    const std::string address = co_await client_->getIPAddress();
    EXPECT_FALSE(address.empty());
  });
}

TEST_F(GuestAgentClientTest, CallsBetweenTheLinksEndAndTheReconnectionFailWithNotConnected) {
  twin_->start();
  auto clock = std::make_shared<testing::VirtualClock>();
  makeClient(clock);
  // Atomic because the hook writes it on the queue while the test reads it on its own thread.
  std::atomic<bool> refusedDuringWait{false};
  clock->setSleepHook([&](Clock::Duration, size_t) {
    // On the queue, while the agent is gone: the client must refuse at once.
    refusedDuringWait = !client_->isConnected();
    // Ends the monitor after this first wait, so that no reconnection can make the client usable
    // again before the call below.
    client_->setShuttingDown(true);
  });
  onQueue([&]() -> awaitable<void> {
    co_await client_->connect();
    client_->startMonitoring();
  });
  twin_->kill();
  ASSERT_TRUE(eventually([&] { return !clock->sleeps().empty(); }));
  EXPECT_TRUE(refusedDuringWait);
  // The number of lines is taken just before the call, so the check after it shows that a refused
  // call adds nothing to the log.
  const size_t linesBefore = clientLines().size();
  EXPECT_THROW(onQueue([&]() -> awaitable<void> { co_await client_->getIPAddress(); }),
               GuestAgentError);
  EXPECT_EQ(linesBefore, clientLines().size());
}

TEST_F(GuestAgentClientTest, StoppingTheClientEndsTheMonitorDuringABackOff) {
  // The helper returns once "retrying in 1s" has been logged, so the stop below arrives while the
  // monitor is between attempts and there is no live link.
  ASSERT_NO_FATAL_FAILURE(connectMonitorAndKillTheAgent());
  const auto started = std::chrono::steady_clock::now();
  onQueue([&]() -> awaitable<void> {
    // The flag is set before disconnect, in the same stretch of work on the queue, so the monitor
    // cannot take the disconnect for a lost link and start over.
    client_->setShuttingDown(true);
    co_await client_->disconnect(/*keepMonitor=*/false);
    EXPECT_FALSE(client_->isConnected());
  });
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "the wait was cut short";
}

TEST_F(GuestAgentClientTest, ConnectDisconnectCyclesCloseEveryDescriptorOnce) {
  twin_->start();
  makeClient();
  auto cycle = [&]() -> awaitable<void> {
    co_await client_->connect();
    const std::string address = co_await client_->getIPAddress();
    EXPECT_FALSE(address.empty());
    co_await client_->disconnect(/*keepMonitor=*/false);
  };
  // This first cycle is left out of the measurement; otherwise descriptors that gRPC opens once
  // and keeps would look like a leak.
  onQueue(cycle);  // gRPC opens its own descriptors on first use
  // Under load the first link's descriptors may still be closing on gRPC's threads.
  const int baseline = descriptorCountOnceNoSocketIsOpen();
  // A hundred rounds make a leak plain: one descriptor left open per round would end 100 above the
  // baseline.
  onQueue([&]() -> awaitable<void> {
    for (int i = 0; i < 100; ++i) co_await cycle();
  });
  EXPECT_EQ(baseline, descriptorCountSettlingAt(baseline));
}

TEST_F(GuestAgentClientTest, ConnectOnAConnectedClientReplacesTheLinkAndClosesTheOldOne) {
  twin_->start();
  makeClient();
  onQueue([&]() -> awaitable<void> { co_await client_->connect(); });
  // Taken while the first link is open, so it already includes what one link costs.
  const int oneLink = openDescriptorCount();
  onQueue([&]() -> awaitable<void> {
    // Connects three times with no disconnect between. Each connect has to let go of the link
    // before it, or the count would end above that of a single link.
    for (int i = 0; i < 3; ++i) co_await client_->connect();
    EXPECT_TRUE(client_->isConnected());
    const std::string address = co_await client_->getIPAddress();
    EXPECT_FALSE(address.empty());
  });
  EXPECT_EQ(oneLink, descriptorCountSettlingAt(oneLink)) << "only the newest link stays open";
}

// Equal values must have equal hashes, or unordered containers would treat two equal errors as
// different keys.
TEST(GuestAgentError, AllValuesAreEqualAndHashAlike) {
  EXPECT_EQ(GuestAgentError::notConnected(), GuestAgentError::notConnected());
  EXPECT_EQ(std::hash<GuestAgentError>()(GuestAgentError::notConnected()),
            std::hash<GuestAgentError>()(GuestAgentError::notConnected()));
}

}  // namespace
}  // namespace norvo::vm

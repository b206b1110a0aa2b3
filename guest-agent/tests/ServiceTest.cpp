/*
 * Exercises the agent's service end to end, with a shell script standing in for systemctl and
 * loopback servers standing in for the probed endpoint. A test first builds the service, then
 * sends a request through a helper that spawns the coroutine and runs the executor until it has
 * finished. What the script received is read back from an argv file in the temporary folder. That
 * file is appended to across runs, so tests that compare it in a loop must clear it for each row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "guest-agent/tests/LoopbackHttpServer.h"
#include "guest-agent/tests/TempTree.h"
#include "guest-agent/NorvoVeskGuestAgentService.h"
#include "platform/logging/LogCapture.h"
#include "protocol/ServiceAction.h"

namespace {

using guest_agent::NorvoVeskGuestAgentService;
using guest_agent::SystemctlRunner;
using guest_agent::testing::fakeSystemctl;
using guest_agent::testing::recordedArguments;
using guest_agent::testing::TempTree;

// The service on a single-threaded executor, as the agent runs it, with its log captured.
class ServiceTest : public ::testing::Test {
 protected:
  // Replaces the fixture's service, so each table row gets its own script and probe limit. It must
  // run before control, status or probe, which dereference the pointer set here. The returned
  // reference is good until the next call.
  NorvoVeskGuestAgentService& serviceWith(const std::string& systemctlBody,
                                          std::chrono::milliseconds probeTimeout = std::chrono::seconds(10)) {
    service = std::make_shared<NorvoVeskGuestAgentService>(
        SystemctlRunner(fakeSystemctl(tree, systemctlBody)),
        log.sink(), probeTimeout);
    return *service;
  }

  // Drives one operation to its end on the calling thread. run() returns once no work is left, so
  // the future is ready by then, and get() rethrows an exception that left the coroutine.
  template <class T>
  T run(boost::asio::awaitable<T> operation) {
    auto future = boost::asio::co_spawn(io, std::move(operation), boost::asio::use_future);
    // An io_context that ran out of work stays stopped. Without the restart, the second call in a
    // test would return from run() at once and get() would wait forever.
    io.restart();
    io.run();
    return future.get();
  }

  // The request is a local, which is enough even for a coroutine that refers to it, because run
  // returns only after the coroutine has ended.
  ControlServiceResponse control(const std::string& name, ServiceAction action) {
    ControlServiceRequest request;
    request.set_service_name(name);
    request.set_action(action);
    return run(service->controlService(request, context));
  }

  GetServiceStatusResponse status(const std::string& name) {
    GetServiceStatusRequest request;
    request.set_service_name(name);
    return run(service->getServiceStatus(request, context));
  }

  CheckHealthResponse probe(const std::string& url) {
    CheckHealthRequest request;
    request.set_url(url);
    return run(service->checkHealth(request, context));
  }

  // Members are destroyed in reverse order: the service goes first, while the executor, the log
  // behind its sink and the folder holding its script still exist.
  TempTree tree;
  platform::logging::LogCapture log;
  boost::asio::io_context io;
  protocol::CallContext context{"/VMAgent/Test", "test"};
  std::shared_ptr<NorvoVeskGuestAgentService> service;
};

// Each action must become one systemctl run with the verb first and the unit second. The "--" in
// the expected text is the end marker the script writes after its arguments, not an argument.
TEST_F(ServiceTest, ControlServiceRunsTheVerbAndName) {
  struct Row {
    ServiceAction action;
    std::string verb;
  } rows[] = {{SERVICE_ACTION_START, "start"}, {SERVICE_ACTION_STOP, "stop"},
              {SERVICE_ACTION_RESTART, "restart"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.verb);
    // Emptied for each row because the script appends; otherwise the "stop" row would also see the
    // lines of "start".
    tree.write("argv", "");
    serviceWith("exit 0");
    const auto response = control("norvo-vesk", row.action);
    EXPECT_TRUE(response.success());
    EXPECT_EQ("", response.message());
    EXPECT_EQ(0, response.exit_code());
    EXPECT_EQ(row.verb + "\nnorvo-vesk\n--\n", recordedArguments(tree));
  }
}

// Separates a systemctl that ran and failed, whose exit status and output are passed on (5 and
// "Job failed."), from a refused request, which gives -1 without starting anything. Two rows have
// both a bad name and a bad action, which pins the order: the name is checked first.
TEST_F(ServiceTest, ControlServiceFailuresAndRefusals) {
  struct Row {
    const char* what;
    std::string name;
    ServiceAction action;
    std::string body;
    bool success;
    std::string message;
    int exitCode;
    bool ran;
  } rows[] = {
      {"systemctl fails with a line", "norvo-vesk", SERVICE_ACTION_RESTART,
       "echo 'Job failed.'\nexit 5", false, "Job failed.", 5, true},
      {"invalid name before unspecified action", "a b", SERVICE_ACTION_UNSPECIFIED, "exit 0", false,
       "Invalid service name", -1, false},
      {"invalid name before unrecognised action", "--help", protocol::serviceActionFromNumber(7),
       "exit 0", false, "Invalid service name", -1, false},
      {"unspecified action", "norvo-vesk", SERVICE_ACTION_UNSPECIFIED, "exit 0", false,
       "Unknown action", -1, false},
      {"unrecognised action", "norvo-vesk", protocol::serviceActionFromNumber(-1), "exit 0", false,
       "Unknown action", -1, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Removing a file that does not exist is no error, so the first row passes here too, and a
    // missing file reads back as "".
    std::filesystem::remove(tree.path("argv"));
    serviceWith(row.body);
    const auto response = control(row.name, row.action);
    EXPECT_EQ(row.success, response.success());
    EXPECT_EQ(row.message, response.message());
    EXPECT_EQ(row.exitCode, response.exit_code());
    // The script writes its marker even when it gets no arguments, so an empty record proves that
    // it was not started.
    EXPECT_EQ(row.ran, !recordedArguments(tree).empty());
  }
}

// One status call makes two runs, and the scripts branch on $1 to answer each. Only the trimmed
// text "active" counts as active: the "activating" script also exits with 0 and is still reported
// as not active. The last script has no branch for show, hence the empty sub-state.
TEST_F(ServiceTest, ServiceStatusRunsIsActiveThenShow) {
  struct Row {
    const char* what;
    std::string body;
    bool active;
    std::string status;
    std::string subState;
  } rows[] = {
      {"running unit", "case $1 in is-active) echo active;; show) echo running;; esac", true,
       "active", "running"},
      {"stopped unit", "case $1 in is-active) echo inactive; exit 3;; show) echo dead;; esac", false,
       "inactive", "dead"},
      {"starting unit", "case $1 in is-active) echo activating;; show) echo start;; esac", false,
       "activating", "start"},
      {"active with trailing blanks", "case $1 in is-active) echo ' active ';; esac", true, "active",
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove(tree.path("argv"));
    serviceWith(row.body);
    const auto response = status("norvo-vesk");
    EXPECT_EQ(row.active, response.is_active());
    EXPECT_EQ(row.status, response.status());
    EXPECT_EQ(row.subState, response.sub_state());
    // Two markers mean two runs, in this order: is-active with the unit, then show with the unit
    // and two options. The second run takes place even after is-active exits with 3.
    EXPECT_EQ("is-active\nnorvo-vesk\n--\nshow\nnorvo-vesk\n--property=SubState\n--value\n--\n",
              recordedArguments(tree));
  }
}

// The status answer has no separate error field in use here: a refusal puts "invalid" in the
// status and the reason in the sub-state, while a failed start puts the same text in both.
TEST_F(ServiceTest, ServiceStatusRefusalsAndStartFailure) {
  serviceWith("exit 0");
  const auto invalid = status("norvo@vesk");
  EXPECT_FALSE(invalid.is_active());
  EXPECT_EQ("invalid", invalid.status());
  EXPECT_EQ("invalid service name", invalid.sub_state());
  EXPECT_EQ("", recordedArguments(tree));

  // Built directly because serviceWith would install a working script; nothing exists at this
  // path.
  service = std::make_shared<NorvoVeskGuestAgentService>(
      SystemctlRunner(tree.path("missing").string()),
      log.sink());
  const auto missing = status("norvo-vesk");
  EXPECT_FALSE(missing.is_active());
  EXPECT_EQ("Failed to execute systemctl: No such file or directory", missing.status());
  EXPECT_EQ(missing.status(), missing.sub_state());
}

// A probe that receives an HTTP status reports it with an empty error, healthy or not. One that
// receives none reports status 0 and a non-empty error, which covers both network failures and
// URLs refused beforehand.
TEST_F(ServiceTest, HealthProbeOutcomes) {
  guest_agent::testing::AnsweringHttpServer noContent(204);
  guest_agent::testing::AnsweringHttpServer serverError(500);
  guest_agent::testing::AnsweringHttpServer redirect(302);
  guest_agent::testing::AnsweringHttpServer hugeBody(200, 9u << 20);
  // The 64-bit operand is needed because shifting a 32-bit value by 40 is undefined.
  guest_agent::testing::AnsweringHttpServer hugerBody(200, std::uint64_t{1} << 40);
  guest_agent::testing::SilentHttpServer silent;
  struct Row {
    const char* what;
    std::string url;
    bool healthy;
    int statusCode;
    bool hasError;
  } rows[] = {
      {"204", noContent.url("/health"), true, 204, false},
      {"500", serverError.url(), false, 500, false},
      {"redirect is not followed", redirect.url(), false, 302, false},
      // Only the status counts: no announced body length may turn a 200 into a failure.
      {"200 announcing a 9 MiB body", hugeBody.url(), true, 200, false},
      {"200 announcing a 1 TiB body", hugerBody.url(), true, 200, false},
      {"refused port", guest_agent::testing::refusedUrl(), false, 0, true},
      {"silent server", silent.url(), false, 0, true},
      {"empty URL", "", false, 0, true},
      {"malformed URL", "http//nothing", false, 0, true},
      {"https is not probed", "https://127.0.0.1:1/", false, 0, true},
      {"header injection", noContent.url("/\r\nX-Evil: 1"), false, 0, true},
  };
  // One service handles the whole table; the short limit keeps the silent server's row to about
  // 300 ms instead of the default 10 s.
  serviceWith("exit 0", std::chrono::milliseconds(300));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto response = probe(row.url);
    EXPECT_EQ(row.healthy, response.healthy());
    EXPECT_EQ(row.statusCode, response.status_code());
    EXPECT_EQ(row.hasError, !response.error().empty()) << response.error();
  }
  // Checked after the loop, so a line logged by any row fails the test.
  EXPECT_EQ("", log.text()) << "the probe's debug lines stay below the default level";
}

// Spawns the slow call first and expects it to finish last. That order is possible on a single
// thread only if the waiting probe suspends and gives the executor back.
TEST_F(ServiceTest, OtherCallsRunWhileAProbeWaits) {
  guest_agent::testing::SilentHttpServer silent;
  serviceWith("exit 0", std::chrono::milliseconds(500));
  std::vector<std::string> finished;
  CheckHealthRequest request;
  request.set_url(silent.url());
  // Spawned by hand because run would drive the probe to its end before the second call could
  // start. The handlers refer to locals, which stay alive until io.run() returns.
  boost::asio::co_spawn(io, service->checkHealth(request, context),
                        [&](std::exception_ptr, CheckHealthResponse response) {
                          finished.push_back("probe " + response.error());
                        });
  boost::asio::co_spawn(io, service->getIPAddress(google::protobuf::Empty(), context),
                        [&](std::exception_ptr, GetIPAddressResponse) { finished.push_back("ip"); });
  io.run();
  // An assertion, not an expectation, since the next lines index both entries.
  ASSERT_EQ(2u, finished.size());
  EXPECT_EQ("ip", finished[0]);
  EXPECT_EQ("probe The request timed out.", finished[1]);
}

}  // namespace

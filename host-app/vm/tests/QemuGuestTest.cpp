// Real guests: the guest bundle (Debian, systemd, the static agent) booted in QEMU, its vsock
// through our vhost-user back end, its NIC on a tap in a namespace of its own. Root only; each
// test boots one machine, so ctest can run them side by side.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host-app/runtime/Hop.h"
#include "host-app/runtime/testing/VirtualClock.h"
#include "host-app/vm/GuestAgentClient.h"
#include "host-app/vm/NorvoVM.h"
#include "host-app/vm/PreferencesClient.h"
#include "host-app/vm/testing/TestMachineHome.h"
#include "platform/logging/LogCapture.h"
#include "platform/macos/foundation/Bundle.h"
#include "platform/macos/virtualization/GuestNetwork.h"
#include "platform/macos/virtualization/VZVirtualMachine.h"
#include "platform/posix/NetworkNamespace.h"
#include "platform/posix/ProgramRun.h"
#include "platform/posix/UniqueFd.h"
#include "platform/posix/testing/GuestChecks.h"
#include "platform/posix/testing/RequireRoot.h"

namespace norvo::vm {
namespace {

namespace fs = std::filesystem;
using platform::logging::LogCapture;
using platform::macos::VZVirtioSocketConnection;
using platform::posix::UniqueFd;
using platform::posix::runProgram;
using platform::posix::testing::processIsRunning;

// The path is fixed when the test is built. Both fixtures check in SetUp that the bundle's
// rootfs.ext4 exists, because the image is built separately.
const fs::path kGuestBundle = NORVO_GUEST_BUNDLE_DIR;
constexpr std::uint32_t kEchoPort = 4860;

// Takes the first entry of /proc/meminfo, which Linux makes MemTotal, in KiB: "MemTotal: 16384 kB"
// gives 16777216. Returns 0 when the file cannot be read.
std::uint64_t hostMemTotal() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  meminfo >> key >> kib;
  return kib * 1024;
}

// A plain HTTP GET of "/" at address:port; true on a "200" status line.
bool httpGetSucceeds(const std::string& address, int port) {
  // urlopen raises on a refused connection, a time-out or an HTTP error, and Python then exits
  // with 1, so each of these counts as a failure here. The URL travels as an argument, not as part
  // of the script's text.
  const auto result = runProgram({"/usr/bin/python3", "-c",
                                  "import sys,urllib.request\n"
                                  "sys.exit(0 if urllib.request.urlopen(sys.argv[1], timeout=3).status == 200 else 1)",
                                  "http://" + address + ":" + std::to_string(port) + "/"});
  return result.exitStatus == 0;
}

// Tries `condition` about every 200 ms until it holds or `limit` has passed. The limit is checked
// only between tries, so a slow condition can overrun it.
template <typename Condition>
bool within(std::chrono::seconds limit, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // One last try, so that a condition that came true during the final sleep still counts.
  return condition();
}

// Opens guest port `port` on `device`, retrying for about as long as the application would while
// the guest boots.
std::unique_ptr<VZVirtioSocketConnection> connectSoon(platform::macos::VZVirtioSocketDevice& device, std::uint32_t port) {
  // 150 attempts with 1 s between them match the application's 30 attempts 5 s apart: both come to
  // 150 s.
  for (int attempt = 0; attempt < 150; ++attempt) {
    std::promise<std::unique_ptr<VZVirtioSocketConnection>> done;
    // The handler writes to `done` by reference, so this round must not end before the handler has
    // run; the get() below ensures that. A failed attempt shows as a null connection, and its
    // error is dropped because the next attempt follows.
    device.connectToPort(port, [&](std::unique_ptr<VZVirtioSocketConnection> connection, std::exception_ptr) {
      done.set_value(std::move(connection));
    });
    if (auto connection = done.get_future().get()) return connection;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return nullptr;
}

// What a machine leaves on the host while it runs, to look for after it has gone.
struct MachineTraces {
  // Fill these in while the machine runs: they are plain copies, so they stay usable once the
  // machine object is gone.
  std::vector<pid_t> processes;
  std::string namespaceName;
  std::string hostLink;
  fs::path socketDirectory;

  // The traces still there, one per line; empty when all are gone.
  std::string remaining() const {
    // Returns text rather than a bool so that a failed comparison with "" names what was left.
    std::string left;
    for (const pid_t pid : processes) {
      if (processIsRunning(pid)) left += "process " + std::to_string(pid) + "\n";
    }
    const auto names = platform::posix::networkNamespaceNames();
    if (std::find(names.begin(), names.end(), namespaceName) != names.end()) left += "namespace " + namespaceName + "\n";
    if (platform::posix::interfaceExists(hostLink)) left += "link " + hostLink + "\n";
    if (fs::exists(socketDirectory)) left += "folder " + socketDirectory.string() + "\n";
    return left;
  }
};

// Runs one NorvoVM inside the test process. The machine is created, used and released on `queue_`,
// while the test body waits on its own thread.
class QemuGuestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NORVO_REQUIRE_ROOT();
    ASSERT_TRUE(fs::exists(kGuestBundle / "Resources" / "rootfs.ext4"))
        << "the guest image was not built (scripts/make-guest-image needs root and scripts/install-deps)";
    // The waits between attempts to reach the agent are real, as in the application: 30 attempts
    // 5 s apart give a guest booting on a busy host (software emulation) the time it needs.
    clock_->setSleepHook([](auto, size_t) { std::this_thread::sleep_for(std::chrono::seconds(5)); });
  }
  // Runs after a failed ASSERT too, so the machine is released on its queue however the test body
  // ended.
  void TearDown() override { destroy(); }

  // Hands back the coroutine's result, so the work has finished when this returns. Callers rely on
  // that: their lambdas capture locals by reference, and the lambda object itself lives only until
  // the end of the calling statement.
  template <typename T>
  T onQueue(boost::asio::awaitable<T> work) {
    return runBlocking(queue_.executor(), std::move(work));
  }
  // May be called twice, as when a test ends its machine itself and TearDown follows: resetting an
  // empty pointer does nothing.
  void destroy() {
    onQueue([&]() -> boost::asio::awaitable<void> {
      vm_.reset();
      co_return;
    }());
  }

  // Members are destroyed in reverse order, so the folder, the preferences and the queue all
  // outlive `vm_`. Keep `override_` after `preferences_`, which it is built from.
  testing::TestMachineHome home_{NORVO_TEST_BUNDLE_DIR, "norvo-qemu-test"};
  PreferencesClient preferences_ = PreferencesClient::inMemory();
  ScopedDependencyOverride<PreferencesKey> override_{preferences_};
  std::shared_ptr<testing::VirtualClock> clock_ = std::make_shared<testing::VirtualClock>();
  VMActor queue_{"test.qemu-vm-actor"};
  std::shared_ptr<NorvoVM> vm_;
};

// The blocks share one booted guest and run in order. The one that powers it off has to stay last.
TEST_F(QemuGuestTest, GuestBootsFromTheBundleAndServesTheHostOverItsNetworkAndVsock) {
  // Has to exist before the machine is created, since the back end's log line is checked straight
  // after; it is read again when the guest stops.
  LogCapture capture;
  vm_ = onQueue([&]() -> boost::asio::awaitable<std::shared_ptr<NorvoVM>> {
    co_return NorvoVM::create(queue_, platform::macos::Bundle(kGuestBundle), clock_);
  }());
  ASSERT_EQ(vm_->machine().backend(), platform::macos::VZMachineBackend::qemu);
  EXPECT_TRUE(capture.contains("Machine backend: QEMU (TCG)") || capture.contains("Machine backend: QEMU (KVM)"));
  onQueue([&]() -> boost::asio::awaitable<void> { co_await vm_->start(); }());
  // Belongs to the machine, so it must not be used after destroy().
  const platform::macos::GuestNetwork* network = vm_->machine().guestNetwork();
  ASSERT_NE(network, nullptr);

  const std::string address =
      onQueue([&]() -> boost::asio::awaitable<std::string> { co_return co_await vm_->guestAgentClient()->getIPAddress(); }());
  EXPECT_EQ(address, network->guestAddress()) << "the guest reports its address on the tap link";
  // The agent may answer before the web server listens, hence the wait.
  EXPECT_TRUE(within(std::chrono::seconds(20), [&] { return httpGetSucceeds(address, 4859); }));
  // The HTTP exchange made the host resolve the guest's address, so the neighbour entry shows the
  // MAC address the guest's NIC really uses. Asked earlier, the table might have no entry yet.
  const std::string neighbours = runProgram({"ip", "neigh", "show", address}).output;
  EXPECT_NE(neighbours.find(preferences_.getVMMACAddress()->string()), std::string::npos) << neighbours;

  {
    SCOPED_TRACE("the memory figures and processes are the guest's own");
    const GuestMemoryUsage usage = onQueue(vm_->getMemoryUsage());
    // A guest's kernel keeps some memory for itself, so MemTotal falls short of the configured
    // size; the bounds accept more than 3 GiB and up to 4 GiB.
    EXPECT_LE(usage.system.totalBytes, 4ull << 30);
    EXPECT_GT(usage.system.totalBytes, 3ull << 30);
    EXPECT_NE(usage.system.totalBytes, hostMemTotal());
    // A pid of 0 matches any process: named(1, "systemd") insists on pid 1, while named(0, ...)
    // looks at the name alone. Linux cuts process names to 15 characters, and both longer names
    // below are exactly that long.
    const auto named = [&](std::uint32_t pid, const std::string& name) {
      return std::any_of(usage.processes.begin(), usage.processes.end(),
                         [&](const auto& p) { return (pid == 0 || p.pid == pid) && p.name == name; });
    };
    EXPECT_TRUE(named(1, "systemd"));
    EXPECT_TRUE(named(0, "NorvoVeskGuestA"));
    EXPECT_FALSE(named(static_cast<std::uint32_t>(::getpid()), "vm_qemu_guest_t")) << "not the host's table";
  }

  {
    SCOPED_TRACE("the guest's systemctl stops and starts the server");
    const auto control = [&](ServiceAction action) {
      return onQueue([&]() -> boost::asio::awaitable<ServiceControlResult> {
        co_return co_await vm_->guestAgentClient()->controlService("norvo-vesk", action);
      }());
    };
    const auto status = [&] {
      return onQueue([&]() -> boost::asio::awaitable<ServiceStatus> {
        co_return co_await vm_->guestAgentClient()->getServiceStatus("norvo-vesk");
      }());
    };
    EXPECT_TRUE(control(SERVICE_ACTION_STOP).success);
    EXPECT_FALSE(status().isActive);
    // Checked once, without a wait: the server must be gone by the time the stop call returns.
    // After a start it gets 10 s to begin listening.
    EXPECT_FALSE(httpGetSucceeds(address, 4859));
    EXPECT_TRUE(control(SERVICE_ACTION_START).success);
    EXPECT_TRUE(status().isActive);
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return httpGetSucceeds(address, 4859); }));
  }

  {
    SCOPED_TRACE("16 MiB through the back end to the guest's echo come back unchanged");
    auto connection = connectSoon(*vm_->machine().socketDevices().front(), kEchoPort);
    ASSERT_NE(connection, nullptr);
    // The descriptor belongs to `connection`, which has to stay alive through the block. It is
    // made blocking because the loops below take any result of 0 or less as the end, and a
    // non-blocking call would give -1 whenever it had to wait.
    const int fd = connection->fileDescriptor();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::string sent(16 << 20, '\0');
    // The fixed seed gives the same bytes on every run, and random content exposes lost, repeated
    // or reordered pieces that a constant fill would hide.
    std::mt19937_64 random(28);
    for (char& c : sent) c = static_cast<char>(random());
    // Sending needs its own thread: the echo comes back during the sending, and with nobody
    // reading it the buffers would fill in both directions and stall. Use no ASSERT before the
    // join, as its early return would destroy a running thread and end the program.
    std::thread writer([&] {
      for (std::size_t at = 0; at < sent.size();) {
        // A send may take only part of the data, so `at` advances by what was accepted.
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
        // test program.
        const ssize_t n = ::send(fd, sent.data() + at, std::min<std::size_t>(sent.size() - at, 1 << 20), MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
      }
    });
    std::string received;
    received.reserve(sent.size());
    // Limits each read, not the whole transfer: 30 s without a byte makes read fail and ends the
    // loop.
    const timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::vector<char> buffer(1 << 16);
    int lastError = 0;
    while (received.size() < sent.size()) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      // Saved at once, before another call can change errno; it stays 0 when the stream simply
      // ended.
      lastError = n < 0 ? errno : 0;
      if (n <= 0) break;
      received.append(buffer.data(), static_cast<std::size_t>(n));
    }
    // An echo that stopped leaves the writer blocked on a full socket: end it, so the case fails
    // instead of waiting for ever.
    if (received.size() < sent.size()) ::shutdown(fd, SHUT_RDWR);
    writer.join();
    EXPECT_EQ(received.size(), sent.size()) << "the last read: " << std::strerror(lastError);
    // Compared as a bool, since EXPECT_EQ would print both 16 MiB strings on a mismatch.
    EXPECT_TRUE(received == sent) << "the echo differs";
  }

  {
    SCOPED_TRACE("the power button ends the guest: a guest stop, and nothing left behind");
    // Copied now because `network` and the machine are gone after destroy().
    const MachineTraces traces{{*vm_->machine().guestProcessId()},
                               network->namespaceName(),
                               network->hostInterface(),
                               vm_->machine().socketDirectory()};
    onQueue([&]() -> boost::asio::awaitable<void> {
      // An empty result means that the request was accepted, not that the guest has stopped; the
      // wait below covers the shutdown itself.
      EXPECT_FALSE(vm_->machine().requestStop().has_value());
      co_return;
    }());
    EXPECT_TRUE(within(std::chrono::seconds(30), [&] { return capture.contains("VM stopped"); }));
    // "VM stopped" is also the beginning of "VM stopped with error", so the wait above would
    // accept either; this line tells them apart.
    EXPECT_FALSE(capture.contains("VM stopped with error"));
    destroy();
    EXPECT_EQ(traces.remaining(), "");
  }
}

// A back end that gives the host another context id: the guest accepts the stream, and the agent
// ends it at once because the peer is not the host.
TEST_F(QemuGuestTest, TheAgentRefusesABackEndWhoseHostCidIsNotTwo) {
  using namespace platform::macos;
  const fs::path resources = kGuestBundle / "Resources";
  // Builds the machine directly from a configuration, without NorvoVM, so that the vsock device
  // can be given its own host CID. `vm_` stays empty in this test.
  auto configuration = std::make_shared<VZVirtualMachineConfiguration>();
  configuration->setCPUCount(2);
  configuration->setMemorySize(1ull << 30);
  auto loader = std::make_shared<VZLinuxBootLoader>(resources / "vmlinuz");
  loader->setInitialRamdiskURL(resources / "initrd");
  loader->setCommandLine("console=hvc0 root=/dev/vda");
  configuration->setBootLoader(loader);
  configuration->setStorageDevices({std::make_shared<VZVirtioBlockDeviceConfiguration>(
      std::make_shared<VZDiskImageStorageDeviceAttachment>(resources / "rootfs.ext4", true))});
  auto vsock = std::make_shared<VZVirtioSocketDeviceConfiguration>();
  // Vsock reserves CID 2 for the host, so to the guest a peer with CID 5 is not the host.
  vsock->hostCid = 5;
  configuration->setSocketDevices({vsock});

  // An optional lets the machine be both built and destroyed on the queue while the variable lives
  // in the test body.
  std::optional<VZVirtualMachine> machine;
  onQueue([&]() -> boost::asio::awaitable<void> {
    machine.emplace(configuration, queue_.executor());
    // The start's outcome is ignored here: a machine that did not start shows up below as a null
    // connection.
    machine->start([](const std::optional<VZError>&) {});
    co_return;
  }());
  auto connection = connectSoon(*machine->socketDevices().front(), 50051);
  ASSERT_NE(connection, nullptr) << "the guest's vsock never accepted";
  // A closed stream also counts as readable, so poll returns 1 when the agent hangs up. The read
  // must then give 0, the end of the stream; a byte of data would give 1 and an error -1.
  pollfd ready{connection->fileDescriptor(), POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, 10000), 1) << "the agent kept a connection from CID 5 open";
  char byte;
  EXPECT_EQ(::read(connection->fileDescriptor(), &byte, 1), 0);
  onQueue([&]() -> boost::asio::awaitable<void> {
    machine.reset();
    co_return;
  }());
}

// vmhost-cli (the application's VM host) run as a child, and what its machine leaves after it.
class VmhostCliQemuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NORVO_REQUIRE_ROOT();
    ASSERT_TRUE(fs::exists(kGuestBundle / "Resources" / "rootfs.ext4")) << "the guest image was not built";
  }
  // Only needed when a test ended early: the tests set `cli_` to -1 once they have reaped the
  // child, so its pid is not signalled again.
  void TearDown() override {
    if (cli_ > 0) {
      ::kill(cli_, SIGKILL);
      ::waitpid(cli_, nullptr, 0);
    }
  }

  // Starts `vmhost-cli run` on the guest bundle and waits for its "ip=" line: its start may take
  // its agent client's 30 attempts 5 s apart after the guest has started, and room for a loaded
  // machine.
  void startCli() {
    int out[2];
    // O_CLOEXEC keeps both original ends out of the child; the copy that dup2 makes as its
    // standard output does not carry the flag.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    UniqueFd reading(out[0]);
    UniqueFd writing(out[1]);
    const std::string tmp = "TMPDIR=" + home_.root().string();
    const std::string cache = "XDG_CACHE_HOME=" + (home_.root() / "cache").string();
    const std::string data = "XDG_DATA_HOME=" + (home_.root() / "data").string();
    const std::string config = "XDG_CONFIG_HOME=" + (home_.root() / "config").string();
    const std::string log = "NORVO_LOG_FILE=" + (home_.root() / "log.txt").string();
    const std::string path = "PATH=" + std::string(std::getenv("PATH"));
    // This is the child's whole environment; nothing else is inherited. The array holds bare
    // pointers, so the strings above must live until the spawn. TMPDIR matters to tracesOf, which
    // looks for the socket folder directly under the home's root.
    std::vector<const char*> env{tmp.c_str(), cache.c_str(), data.c_str(), config.c_str(), log.c_str(), path.c_str(), nullptr};
    const char* argv[] = {VMHOST_CLI, "run", "--bundle", NORVO_GUEST_BUNDLE_DIR, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writing.get(), STDOUT_FILENO);
    ASSERT_EQ(::posix_spawn(&cli_, VMHOST_CLI, &actions, nullptr, const_cast<char**>(argv), const_cast<char**>(env.data())), 0);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a writing end, the read below could never see the end of the output.
    writing.reset();
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (output.find("ip=") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd ready{reading.get(), POLLIN, 0};
      // Wakes at least once a second, so the deadline is noticed even when the child prints
      // nothing.
      if (::poll(&ready, 1, 1000) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::read(reading.get(), buffer, sizeof buffer);
      if (n <= 0) break;
      output.append(buffer, static_cast<std::size_t>(n));
    }
    ASSERT_NE(output.find("ip=10.213."), std::string::npos) << output << "\nits log:\n" << logText();
    traces_ = tracesOf(cli_);
    ASSERT_EQ(traces_.processes.size(), 2u) << "the back end and QEMU";
    ASSERT_FALSE(traces_.hostLink.empty());
  }

  // The end of the application's log, the guest's console lines among it, to show why a start
  // failed.
  std::string logText() const {
    std::ifstream file(home_.root() / "log.txt");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    constexpr std::size_t kShown = 64 << 10;
    return text.size() > kShown ? text.substr(text.size() - kShown) : text;
  }

  // The descendants of `pid` (back end, QEMU), its machine's namespace and link, the socket folder.
  MachineTraces tracesOf(pid_t pid) const {
    MachineTraces traces;
    std::vector<pid_t> parents{pid};
    // Walks the process tree breadth first: `parents` grows during the loop, hence the index. If
    // 100 started 101 and 101 started 102, the first pass finds 101 and the second 102.
    for (std::size_t i = 0; i < parents.size(); ++i) {
      for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The process name stands in parentheses and may itself contain spaces or ')', so parsing
        // starts after the last one: "101 (a) b) S 100 ..." leaves "S 100 ...", the state and then
        // the parent's pid.
        const std::size_t close = text.rfind(')');
        if (close == std::string::npos || close + 2 >= text.size()) continue;  // gone meanwhile
        std::istringstream rest(text.substr(close + 2));
        char state;
        pid_t parent;
        rest >> state >> parent;
        if (parent == parents[i]) {
          parents.push_back(std::stoi(name));
          traces.processes.push_back(std::stoi(name));
        }
      }
    }
    // The closing dash keeps pid 12 from matching the namespace of pid 123.
    const std::string prefix = "nvk-vm-" + std::to_string(pid) + "-";
    for (const std::string& ns : platform::posix::networkNamespaceNames()) {
      if (ns.starts_with(prefix)) traces.namespaceName = ns;
    }
    std::istringstream links(runProgram({"ip", "-o", "link", "show"}).output);
    for (std::string line; std::getline(links, line);) {
      if (traces.namespaceName.empty() || line.find("link-netns " + traces.namespaceName) == std::string::npos) continue;
      // In "7: vh0@if2: <...>" the name starts at 3, just after the first ": ", and runs up to
      // '@', giving "vh0".
      const std::size_t start = line.find(": ") + 2;
      traces.hostLink = line.substr(start, line.find('@') - start);
    }
    for (const auto& entry : fs::directory_iterator(home_.root())) {
      if (entry.path().filename().string().starts_with("norvo-vm-")) traces.socketDirectory = entry.path();
    }
    return traces;
  }

  testing::TestMachineHome home_{NORVO_TEST_BUNDLE_DIR, "norvo-qemu-cli"};
  pid_t cli_ = -1;
  MachineTraces traces_;
};

TEST_F(VmhostCliQemuTest, ACleanStopLeavesNothingBehind) {
  startCli();
  ::kill(cli_, SIGINT);
  int status = 0;
  ::waitpid(cli_, &status, 0);
  cli_ = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Checked without a wait: the program must have cleaned up before it exits with 0.
  EXPECT_EQ(traces_.remaining(), "");
}

TEST_F(VmhostCliQemuTest, AKilledApplicationLeavesNothingBehind) {
  startCli();
  ::kill(cli_, SIGKILL);
  ::waitpid(cli_, nullptr, 0);
  cli_ = -1;
  // SIGKILL leaves the application no chance to clean up, so the traces may outlast it briefly;
  // they get 10 s to disappear.
  EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return traces_.remaining().empty(); })) << traces_.remaining();
}

}  // namespace
}  // namespace norvo::vm

/*
 * Runs virtual machines whose kernel is a shell script, so a guest's arguments, environment,
 * output, exit status and child processes can be observed with ordinary system calls.
 * configuration() builds a complete valid machine around such a script, start() launches it, and
 * runUntil() pumps the fixture's io_context on the test thread, since no other thread runs it.
 * Tests then stop, kill or destroy the machine and check what the delegate heard and which
 * processes, folders and network interfaces remain. The last parts also cover the removal of what
 * dead hosts leave behind.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "platform/macos/foundation/testing/TestFiles.h"
#include "platform/posix/NetworkNamespace.h"
#include "platform/posix/ProgramRun.h"
#include "platform/posix/testing/GuestChecks.h"
#include "platform/posix/testing/RequireRoot.h"
#include "platform/macos/virtualization/GuestNetwork.h"
#include "platform/macos/virtualization/SocketDirectory.h"
#include "platform/macos/virtualization/VZVirtualMachine.h"

namespace platform::macos {
namespace {

namespace fs = std::filesystem;

// Records what the machine tells its delegate.
struct RecordingDelegate : VZVirtualMachineDelegate {
  // A count instead of a flag, so that a stop reported twice shows up.
  int cleanStops = 0;
  std::vector<std::string> errors;
  void guestDidStopVirtualMachine(VZVirtualMachine&) override { ++cleanStops; }
  void virtualMachineDidStopWithError(VZVirtualMachine&, const VZError& error) override {
    errors.push_back(error.what());
  }
};

class VZVirtualMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This process keeps the write end open too, so a blocking read in consoleText() would wait
    // forever once the pipe is drained.
    ASSERT_EQ(::fcntl(console_.fileHandleForReading()->fileDescriptor(), F_SETFL, O_NONBLOCK), 0);
  }

  // A guest program: a shell script with `body`.
  fs::path writeKernel(const std::string& body) {
    // The path is the same on each call, so a later script replaces an earlier one within a test.
    const fs::path kernel = dir_ / "vmlinuz";
    // The temporary stream closes at the end of this statement, which leaves the script complete
    // and no longer open for writing when it is executed.
    std::ofstream(kernel) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(kernel, fs::perms::owner_all);
    return kernel;
  }

  // A machine with one disk, one share, a console, a socket device and a bridged device.
  std::shared_ptr<VZVirtualMachineConfiguration> configuration(const fs::path& kernel) {
    auto config = std::make_shared<VZVirtualMachineConfiguration>();
    auto loader = std::make_shared<VZLinuxBootLoader>(kernel);
    loader->setCommandLine("console=hvc0 root=/dev/vda");
    config->setBootLoader(loader);
    // The image has to exist before its attachment is built, because that constructor throws for a
    // missing file.
    std::ofstream(dir_ / "disk.img") << "disk";
    config->setStorageDevices({std::make_shared<VZVirtioBlockDeviceConfiguration>(
        std::make_shared<VZDiskImageStorageDeviceAttachment>(dir_ / "disk.img", true))});
    // An existing directory is no error here, which lets a test call configuration() several
    // times.
    fs::create_directory(dir_ / "share");
    auto share = std::make_shared<VZVirtioFileSystemDeviceConfiguration>("norvo-data");
    share->setShare(std::make_shared<VZSingleDirectoryShare>(VZSharedDirectory(dir_ / "share", false)));
    config->setDirectorySharingDevices({share});
    auto port = std::make_shared<VZVirtioConsoleDeviceSerialPortConfiguration>();
    // The guest gets no input; its output goes into the pipe that consoleText() reads.
    port->setAttachment(std::make_shared<VZFileHandleSerialPortAttachment>(nullptr, console_.fileHandleForWriting()));
    config->setSerialPorts({port});
    config->setSocketDevices({std::make_shared<VZVirtioSocketDeviceConfiguration>()});
    auto network = std::make_shared<VZVirtioNetworkDeviceConfiguration>();
    network->setAttachment(
        std::make_shared<VZBridgedNetworkDeviceAttachment>(VZBridgedNetworkInterface("eth9", std::nullopt)));
    network->setMACAddress(*VZMACAddress::fromString("02:11:22:33:44:55"));
    config->setNetworkDevices({network});
    // Checking here means that a test which spoils the result starts from a configuration known to
    // be valid.
    config->validate();
    return config;
  }

  template <typename Done>
  void runUntil(Done done) {
    // Gives up after 10 seconds without failing the test, so callers must check the outcome
    // themselves.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      queue_.run_for(std::chrono::milliseconds(20));
      // An io_context that ran out of work counts as stopped, and later run calls would return at
      // once without this restart.
      queue_.restart();
    }
  }

  // Starts `machine` and waits for the completion.
  std::optional<VZError> start(VZVirtualMachine& machine) {
    // An empty result means success, which is why callers assert that start() is false. The
    // completion writes to these locals by reference, so the queue is run before they go out of
    // scope.
    bool done = false;
    std::optional<VZError> result;
    machine.start([&](const std::optional<VZError>& error) {
      done = true;
      result = error;
    });
    // Nothing has run the queue since the call, so a completion seen here would have been called
    // from within start().
    EXPECT_FALSE(done) << "completion ran inline";
    runUntil([&] { return done; });
    EXPECT_TRUE(done);
    return result;
  }

  std::string consoleText() {
    std::string text;
    char buffer[4096];
    const int fd = console_.fileHandleForReading()->fileDescriptor();
    // Ends when the non-blocking read finds the pipe empty and returns -1. Text written later
    // needs another call, so tests read after the guest has stopped.
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    return text;
  }

  platform::macos::testing::TemporaryFolder dir_;
  Pipe console_;
  boost::asio::io_context queue_;
};

TEST_F(VZVirtualMachineTest, ACleanGuestExitIsAGuestStopAndTheGuestSeesItsMachine) {
  RecordingDelegate delegate;
  // The script prints its arguments, which carry the boot loader's command line, and then its
  // NORVO_VM_ variables, so the console shows what the guest was given.
  auto machine = std::make_unique<VZVirtualMachine>(
      configuration(writeKernel("echo booting \"$@\"; env | grep ^NORVO_VM_ | sort; exit 0")), queue_.get_executor());
  machine->setDelegate(&delegate);
  ASSERT_EQ(machine->socketDevices().size(), 1u);
  ASSERT_EQ(machine->bridgedInterface(), "eth9");
  EXPECT_FALSE(start(*machine));
  runUntil([&] { return delegate.cleanStops > 0; });
  EXPECT_EQ(delegate.cleanStops, 1);
  EXPECT_TRUE(delegate.errors.empty());

  const std::string console = consoleText();
  EXPECT_NE(console.find("booting console=hvc0 root=/dev/vda"), std::string::npos) << console;
  for (const std::string& line :
       {"NORVO_VM_DISK_0=" + (dir_ / "disk.img").string(), std::string("NORVO_VM_DISK_0_READ_ONLY=1"),
        std::string("NORVO_VM_SHARE_0_TAG=norvo-data"), "NORVO_VM_SHARE_0_PATH=" + (dir_ / "share").string(),
        "NORVO_VM_SOCKET_DIR=" + machine->socketDirectory().string(),
        std::string("NORVO_VM_MAC_ADDRESS=02:11:22:33:44:55"), std::string("NORVO_VM_BRIDGED_INTERFACE=eth9")}) {
    // The newline makes the match reach the end of the value: eth9 would not be satisfied by
    // eth90.
    EXPECT_NE(console.find(line + "\n"), std::string::npos) << line;
  }
  // The path is copied because the machine that hands it out is destroyed on the next line.
  const fs::path sockets = machine->socketDirectory();
  machine.reset();
  EXPECT_FALSE(fs::exists(sockets));
}

TEST_F(VZVirtualMachineTest, AGuestThatFailsOrIsKilledIsAStopWithAnErrorOnce) {
  struct Case {
    const char* body;
    bool killIt;
    const char* expected;
  } cases[] = {
      {"exit 3", false, "the guest exited with status 3"},
      {"sleep 30 & wait", true, "the guest was ended by signal 9 (Killed)"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.body);
    RecordingDelegate delegate;
    VZVirtualMachine machine(configuration(writeKernel(row.body)), queue_.get_executor());
    machine.setDelegate(&delegate);
    ASSERT_FALSE(start(machine));
    // The signal goes to the shell alone, which is still in its wait; the sleep it started is not
    // signalled here.
    if (row.killIt) {
      ASSERT_TRUE(machine.guestProcessId());
      ::kill(*machine.guestProcessId(), SIGKILL);
    }
    runUntil([&] { return !delegate.errors.empty(); });
    // runUntil() returns at the first error, so the queue runs on for 100 ms to give a second
    // report the chance to appear.
    queue_.run_for(std::chrono::milliseconds(100));
    // The next row uses the same queue, which must not stay stopped.
    queue_.restart();
    ASSERT_EQ(delegate.errors.size(), 1u);
    EXPECT_NE(delegate.errors[0].find(row.expected), std::string::npos) << delegate.errors[0];
    EXPECT_EQ(delegate.cleanStops, 0);
  }
}

TEST_F(VZVirtualMachineTest, DestroyingTheMachineEndsTheGuestGroupAndCallsNothing) {
  RecordingDelegate delegate;
  // The script stores the process id of its background sleep here, which lets the test follow a
  // process that the machine did not start itself.
  const fs::path childPid = dir_ / "child.pid";
  auto machine = std::make_unique<VZVirtualMachine>(
      configuration(writeKernel("sleep 30 & echo $! > " + childPid.string() + "; wait")), queue_.get_executor());
  machine->setDelegate(&delegate);
  ASSERT_FALSE(start(*machine));
  // The shell creates the file before echo fills it, so existence alone could yield an empty read.
  runUntil([&] { return fs::exists(childPid) && fs::file_size(childPid) > 0; });
  pid_t child = 0;
  std::ifstream(childPid) >> child;
  ASSERT_GT(child, 0);
  // Read before the reset, as the machine is the only source of this id.
  const pid_t guest = *machine->guestProcessId();
  machine.reset();
  // Handlers left over from the destroyed machine would run now; the delegate checks below show
  // that none of them reports anything.
  queue_.run_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(platform::posix::testing::processIsRunning(guest));
  // The sleep was started by the guest and is no direct child of this process, so its end is
  // polled for, up to 100 times 10 ms, or about one second.
  for (int i = 0; i < 100 && platform::posix::testing::processIsRunning(child); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(platform::posix::testing::processIsRunning(child));
  EXPECT_EQ(delegate.cleanStops, 0);
  EXPECT_TRUE(delegate.errors.empty());
}

// The end of a program: its queue's machines stop for good, whatever holds them; a machine of
// another queue runs on.
TEST_F(VZVirtualMachineTest, StopAllEndsTheQueuesMachinesForGoodAndNoOthers) {
  RecordingDelegate delegate;
  const fs::path childPid = dir_ / "child.pid";
  const fs::path kernel = writeKernel("sleep 30 & echo $! > " + childPid.string() + "; wait");
  VZVirtualMachine running(configuration(kernel), queue_.get_executor());
  running.setDelegate(&delegate);
  VZVirtualMachine notStarted(configuration(kernel), queue_.get_executor());
  // Declared before the machine that uses it, and therefore destroyed after it.
  boost::asio::io_context otherQueue;
  VZVirtualMachine elsewhere(configuration(kernel), otherQueue.get_executor());
  ASSERT_FALSE(start(running));
  runUntil([&] { return fs::exists(childPid) && fs::file_size(childPid) > 0; });
  pid_t child = 0;
  std::ifstream(childPid) >> child;
  const pid_t guest = *running.guestProcessId();

  VZVirtualMachine::stopAll(queue_.get_executor(), "stopped: the program ends");
  // The queue has not run since stopAll(), so the error must have reached the delegate before that
  // call returned. Only one entry is expected, as the machine that was not started has no
  // delegate.
  EXPECT_EQ(delegate.errors, std::vector<std::string>{"stopped: the program ends"});
  EXPECT_FALSE(platform::posix::testing::processIsRunning(guest));
  for (int i = 0; i < 100 && platform::posix::testing::processIsRunning(child); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(platform::posix::testing::processIsRunning(child)) << "what the guest started";
  // The folder goes with the stop, while the machine object is still alive.
  EXPECT_FALSE(fs::exists(running.socketDirectory()));
  queue_.run_for(std::chrono::milliseconds(100));
  queue_.restart();
  EXPECT_EQ(delegate.errors.size(), 1u) << "the guest's own end is not reported again";
  // Both the stopped machine and the one that was never started now refuse to start, and report it
  // through the completion.
  for (VZVirtualMachine* machine : {&running, &notStarted}) {
    const std::optional<VZError> error = start(*machine);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), VZError::Code::startFailed);
  }
  // This machine is never started either; its socket folder, still in place, shows that stopAll()
  // passed over the other queue.
  EXPECT_TRUE(fs::exists(elsewhere.socketDirectory()));
}

// Socket folders of processes that died: removed with the processes that still name them; those
// of live processes and other folders stay.
TEST_F(VZVirtualMachineTest, AbandonedSocketFoldersGoWithTheProcessesThatNameThem) {
  // The program has ended when runProgram() returns, which yields the id of a process that no
  // longer runs.
  const int dead = platform::posix::runProgram({"true"}).pid;
  // The process id sits between the prefix and the suffix: for id 4321 the name is
  // norvo-vm-4321-AbCdEf. The third folder below has no id in its name and so must be kept.
  const fs::path abandoned = dir_ / ("norvo-vm-" + std::to_string(dead) + "-AbCdEf");
  const fs::path live = dir_ / ("norvo-vm-" + std::to_string(::getpid()) + "-AbCdEf");
  const fs::path other = dir_ / "norvo-vm-AbCdEf";
  for (const fs::path& folder : {abandoned, live, other}) fs::create_directory(folder);
  // A guest left running: it names its folder in its environment from its start.
  const auto started = std::chrono::steady_clock::now();
  std::optional<platform::macos::testing::ScopedEnvironmentVariable> named;
  // Set in this process because the sleep started next inherits it, and so looks like a guest
  // using the abandoned folder.
  named.emplace("NORVO_VM_SOCKET_DIR", abandoned.string());
  // runProgram() blocks until the program ends, hence the thread. The odd duration gives pgrep a
  // command line that is unlikely to match another process.
  std::thread guest([] { platform::posix::runProgram({"sleep", "31.25"}, std::chrono::seconds(40)); });
  bool seen = false;
  for (int i = 0; i < 500 && !seen; ++i) {
    // The command line matches only after sleep has been executed, and by then it holds its own
    // copy of the variable, so the variable can be dropped here afterwards.
    seen = platform::posix::runProgram({"pgrep", "-f", "^sleep 31.25$"}).exitStatus == 0;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  named.reset();
  ASSERT_TRUE(seen);
  // Only the dead process's folder counts: one of the three is removed.
  EXPECT_EQ(removeAbandonedSocketDirectories(dir_.path()), 1);
  guest.join();
  // Left alone, the sleep would last 31.25 seconds, so a join within 10 proves that the cleanup
  // ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "the guest was not ended";
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_TRUE(fs::exists(other));
}

TEST_F(VZVirtualMachineTest, AKernelThatCannotRunFailsTheStart) {
  const fs::path kernel = writeKernel("exit 0");
  auto config = configuration(kernel);
  // The permission is withdrawn after configuration() has validated the kernel, so the failure
  // arises at the start. Without any execute bit even root cannot run the file.
  fs::permissions(kernel, fs::perms::owner_read);
  VZVirtualMachine machine(config, queue_.get_executor());
  const std::optional<VZError> error = start(machine);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), VZError::Code::startFailed);
  EXPECT_EQ(machine.state(), VZVirtualMachineState::error);
}

TEST_F(VZVirtualMachineTest, ConfigurationsAreValidatedAsAWhole) {
  const fs::path kernel = writeKernel("exit 0");
  struct Case {
    const char* why;
    // Each function breaks one thing in an otherwise valid configuration, so a throw can be put
    // down to that change.
    std::function<void(VZVirtualMachineConfiguration&)> spoil;
  } cases[] = {
      {"too many processors", [](auto& c) { c.setCPUCount(VZVirtualMachineConfiguration::maximumAllowedCPUCount() + 1); }},
      {"too little memory", [](auto& c) { c.setMemorySize(1 << 20); }},
      {"no boot loader", [](auto& c) { c.setBootLoader(nullptr); }},
      {"missing kernel", [&](auto& c) { c.setBootLoader(std::make_shared<VZLinuxBootLoader>(dir_ / "none")); }},
      {"two socket devices", [](auto& c) {
         c.setSocketDevices({std::make_shared<VZVirtioSocketDeviceConfiguration>(),
                             std::make_shared<VZVirtioSocketDeviceConfiguration>()});
       }},
      {"share tag twice", [](auto& c) {
         // The list then holds the same share twice, and with it the tag norvo-data.
         auto shares = c.directorySharingDevices();
         shares.push_back(shares.front());
         c.setDirectorySharingDevices(shares);
       }},
      {"multicast MAC", [](auto& c) { c.networkDevices().front()->setMACAddress(*VZMACAddress::fromString("01:00:5e:00:00:01")); }},
  };
  // In the multicast row the first octet, 01, has its lowest bit set, which marks a group address;
  // the 02 used by configuration() has it clear. The memory row asks for 1 << 20 bytes, which is 1
  // MiB.
  for (const Case& row : cases) {
    SCOPED_TRACE(row.why);
    auto config = configuration(kernel);
    row.spoil(*config);
    EXPECT_THROW(config->validate(), VZError);
  }
  // The limit is static and outlives this test, so it is cleared again two lines below.
  VZVirtualMachineConfiguration::overrideMaximumAllowedCPUCount(2);
  EXPECT_EQ(VZVirtualMachineConfiguration::maximumAllowedCPUCount(), 2);
  VZVirtualMachineConfiguration::overrideMaximumAllowedCPUCount(std::nullopt);
  // A missing image is reported by the attachment's constructor, before there is a configuration
  // to validate.
  EXPECT_THROW(VZDiskImageStorageDeviceAttachment(dir_ / "absent.img", true), VZError);
}

// As root the guest runs in a network of its own: its eth0 has the machine's MAC address and a
// private address the host reaches; after the machine, nothing of that network is left.
TEST_F(VZVirtualMachineTest, AsRootTheGuestHasItsOwnNetworkThatGoesWithTheMachine) {
  NORVO_REQUIRE_ROOT();
  const fs::path ready = dir_ / "ready";
  auto machine = std::make_unique<VZVirtualMachine>(
      configuration(writeKernel("ip -o link show eth0 > " + ready.string() + ".tmp; ip -o -4 address show eth0 >> " +
                                ready.string() + ".tmp; mv " + ready.string() + ".tmp " + ready.string() +
                                "; exec python3 -m http.server 4859")),
      queue_.get_executor());
  ASSERT_FALSE(start(*machine));
  const GuestNetwork* network = machine->guestNetwork();
  ASSERT_TRUE(network);
  // The script writes to a .tmp file and renames it when both ip commands are done, so the file is
  // complete as soon as it exists.
  runUntil([&] { return fs::exists(ready); });
  std::stringstream seen;
  seen << std::ifstream(ready).rdbuf();
  EXPECT_NE(seen.str().find("02:11:22:33:44:55"), std::string::npos) << seen.str();
  // A /30 network has two usable addresses, enough for the host's end and the guest's.
  EXPECT_NE(seen.str().find(network->guestAddress() + "/30"), std::string::npos) << seen.str();
  // The server starts only after the ready file is in place, so the connection may need several
  // attempts.
  EXPECT_TRUE(platform::posix::testing::acceptsConnectionsSoon(network->guestAddress(), 4859)) << "the host cannot reach the guest at " << network->guestAddress();

  // The network object belongs to the machine, so both names are copied before the reset.
  const std::string ns = network->namespaceName();
  const std::string hostEnd = network->hostInterface();
  EXPECT_TRUE(posix::interfaceExists(hostEnd));
  machine.reset();
  EXPECT_FALSE(posix::interfaceExists(hostEnd));
  const auto names = posix::networkNamespaceNames();
  EXPECT_EQ(std::find(names.begin(), names.end(), ns), names.end());
}

// A host that died leaves its guests' namespaces behind; the next guest network removes them.
TEST(GuestNetworkTest, NamespacesOfDeadHostsAreRemoved) {
  NORVO_REQUIRE_ROOT();
  const int deadHost = posix::runProgram({"true"}).pid;
  const std::string abandoned = "nvk-vm-" + std::to_string(deadHost) + "-0";
  posix::runProgramChecked({"ip", "netns", "add", abandoned});
  // This process is running, so a namespace carrying its id belongs to a live host and must
  // survive.
  const std::string ours = "nvk-vm-" + std::to_string(::getpid()) + "-999";
  posix::runProgramChecked({"ip", "netns", "add", ours});
  {
    // Constructing a guest network is what triggers the cleanup; the object itself is gone again
    // before the names are listed.
    GuestNetwork network(*VZMACAddress::fromString("02:11:22:33:44:66"));
  }
  const auto names = posix::networkNamespaceNames();
  EXPECT_EQ(std::find(names.begin(), names.end(), abandoned), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), ours), names.end()) << "a live host's namespace stays";
  // The cleanup spares this namespace, so the test has to delete it itself.
  posix::runProgram({"ip", "netns", "delete", ours});
}

}  // namespace
}  // namespace platform::macos

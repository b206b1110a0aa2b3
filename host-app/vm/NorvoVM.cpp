/*
 * Builds the virtual machine's whole configuration in the constructor, then starts it and connects
 * to its guest agent in coroutines on the VM queue. The stop callbacks reach the object through
 * the delegate, which records the reason and sets machineStopped_. The connection loop watches
 * that event, so a dead machine ends a start that is still retrying. Console output takes a
 * separate path, from the pipe's reading end to the console handler.
 */
#include "host-app/vm/NorvoVM.h"

#include <algorithm>
#include <exception>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/macos/foundation/FileManager.h"
#include "host-app/vm/BridgedInterfaceChoice.h"
#include "host-app/vm/ConsoleOutputForwarding.h"
#include "host-app/runtime/ErrorDescription.h"
#include "host-app/vm/GuestAgentClient.h"
#include "host-app/vm/VMStorage.h"

namespace norvo::vm {

using namespace platform::macos;

namespace {

Logger vmLogger(const char* category) { return Logger(mainBundleIdentifier(), category); }

// Starts `machine` and resumes once the framework's completion has run (on the VM queue).
boost::asio::awaitable<std::optional<VZError>> startMachine(VZVirtualMachine& machine) {
  return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(std::optional<VZError>)>(
      [&machine](auto handler) {
        // The coroutine's handler can only be moved, so a shared pointer holds it to keep the
        // lambda copyable. It is moved out when called because it may be invoked only once.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        machine.start([shared](const std::optional<VZError>& error) { std::move(*shared)(error); });
      },
      boost::asio::use_awaitable);
}

std::shared_ptr<VZVirtioBlockDeviceConfiguration> blockDevice(const std::filesystem::path& image, bool readOnly) {
  return std::make_shared<VZVirtioBlockDeviceConfiguration>(
      std::make_shared<VZDiskImageStorageDeviceAttachment>(image, readOnly));
}

}  // namespace

std::shared_ptr<NorvoVM> NorvoVM::create(VMActor& queue, const Bundle& bundle, std::shared_ptr<Clock> clock) {
  queue.assertIsCurrent();
  auto vm = std::make_shared<NorvoVM>(ConstructionKey(), queue, bundle, std::move(clock));
  // The delegate's back reference can't be set in the constructor, since no shared_ptr owns the
  // object until make_shared returns.
  vm->delegate_->vm = vm;
  vm->installConsoleReader();
  return vm;
}

NorvoVM::NorvoVM(ConstructionKey, VMActor& queue, const Bundle& bundle, std::shared_ptr<Clock> clock)
    : queue_(queue),
      clock_(std::move(clock)),
      logger_(vmLogger("NorvoVM")),
      delegate_(std::make_unique<Delegate>(queue)),
      preferences_(preferences()),
      machineStopped_(queue.executor()) {
  auto configuration = std::make_shared<VZVirtualMachineConfiguration>();
  // The host's limit wins when it is below maxCPUCount: a host that allows 10 gives 4, one that
  // allows 2 gives 2.
  configuration->setCPUCount(std::min(VZVirtualMachineConfiguration::maximumAllowedCPUCount(), maxCPUCount));
  configuration->setMemorySize(memorySize);

  const auto kernel = bundle.urlForResource("vmlinuz");
  if (!kernel) throw NorvoVMError(NorvoVMErrorCase::missingKernel);
  const auto ramdisk = bundle.urlForResource("initrd");
  if (!ramdisk) throw NorvoVMError(NorvoVMErrorCase::missingRamdisk);
  auto bootLoader = std::make_shared<VZLinuxBootLoader>(*kernel);
  bootLoader->setInitialRamdiskURL(*ramdisk);
  bootLoader->setCommandLine(kernelCommandLine);
  configuration->setBootLoader(bootLoader);

  // The guest gets no console input: only the writing end is attached.
  auto console = std::make_shared<VZVirtioConsoleDeviceSerialPortConfiguration>();
  console->setAttachment(
      std::make_shared<VZFileHandleSerialPortAttachment>(nullptr, consolePipe_.fileHandleForWriting()));
  configuration->setSerialPorts({console});

  // The root disk comes first: the command line names /dev/vda, the first block device.
  const auto rootDisk = bundle.urlForResource("rootfs", "ext4");
  if (!rootDisk) throw NorvoVMError(NorvoVMErrorCase::missingRootFS);
  const FileManager& files = FileManager::defaultManager();
  // The root image is attached read-only, so guest writes can't alter the bundle's copy; the
  // user's data disk is writable.
  configuration->setStorageDevices(
      {blockDevice(*rootDisk, true), blockDevice(prepareDataDisk(bundle, files, logger_), false)});

  configuration->setSocketDevices({std::make_shared<VZVirtioSocketDeviceConfiguration>()});
  configuration->setEntropyDevices({std::make_shared<VZVirtioEntropyDeviceConfiguration>()});

  NetworkDeviceChoice network = makeNetworkDevice(preferences_, logger_);
  configuration->setNetworkDevices({network.device});
  // Kept so that later listings and switches, which go through bridgeState(), know which interface
  // the device was built with.
  selectedNetworkInterfaceId_ = network.interfaceId;

  auto share = std::make_shared<VZVirtioFileSystemDeviceConfiguration>(sharedDirectoryTag);
  share->setShare(std::make_shared<VZSingleDirectoryShare>(VZSharedDirectory(prepareSharedDirectory(files, logger_), false)));
  configuration->setDirectorySharingDevices({share});

  // Validation has to follow the last device setting and precede the machine, which is built from
  // this configuration.
  configuration->validate();

  consoleHandler_ = std::make_shared<ConsolePipeHandler>(ConsolePipeHandler::makeConsoleLogger());
  vm_ = std::make_unique<VZVirtualMachine>(configuration, queue_.executor());
  logger_.info("Machine backend: %{public}s", platform::macos::describeMachineBackend(vm_->backend()));
  vm_->setDelegate(delegate_.get());
  if (vm_->socketDevices().empty() || !vm_->socketDevices().front()) {
    throw NorvoVMError(NorvoVMErrorCase::noVirtioSocketDevice);
  }
  virtioSocketDevice_ = vm_->socketDevices().front();
}

NorvoVM::~NorvoVM() {
  // Teardown runs from the users to what they use: console reading ends first, then the client,
  // which was given the machine's socket device, and then the machine, while its delegate still
  // exists.
  consolePipe_.fileHandleForReading()->setReadabilityHandler(nullptr);
  guestAgentClient_.reset();
  vm_.reset();
}

// The pipe's handler runs on Foundation's reading thread and only hands each chunk to the
// console handler on the VM queue.
void NorvoVM::installConsoleReader() {
  forwardConsoleOutput(consolePipe_.fileHandleForReading(), consoleHandler_, queue_.executor());
}

boost::asio::awaitable<void> NorvoVM::start() {
  queue_.assertIsCurrent();
  // Holds the object for the life of the coroutine; otherwise the last owner could release it
  // during a suspension and leave the later member accesses dangling.
  const auto self = shared_from_this();
  logger_.info("Starting VM");
  if (const std::optional<VZError> error = co_await startMachine(*vm_)) throw *error;
  logger_.info("VM started");
  logger_.info("Connecting to guest agent...");
  // The client is stored before it is connected, so from here on getMemoryUsage() passes its null
  // check, and a failure to connect leaves the client in place.
  guestAgentClient_ = GuestAgentClient::create(queue_, vmLogger(GuestAgentClient::logCategory), virtioSocketDevice_,
                                               guestAgentPort, clock_);
  // With 30 attempts there are at most 29 pauses of 5 seconds, so an agent that never answers
  // costs about 145 seconds plus the time of the attempts themselves.
  co_await connectGuestAgent(guestAgentClient_, 30, 5.0);
}

boost::asio::awaitable<void> NorvoVM::connectGuestAgent(std::shared_ptr<GuestAgentClient> client, long maxAttempts,
                                                        double delaySeconds) {
  queue_.assertIsCurrent();
  const auto self = shared_from_this();
  // Attempts count from 1, and maxAttempts must be at least 1: with 0 the body would never run and
  // the coroutine would return without having connected.
  for (long attempt = 1; attempt <= maxAttempts; ++attempt) {
    // A stopped machine runs no agent: the remaining attempts would only make the user wait.
    if (machineStopped_.isSet()) {
      logger_.error("Failed to connect to guest agent: the virtual machine has stopped (%s)", stopReason_);
      throw VZError(VZError::Code::guestStopped, stopReason_);
    }
    client->setShuttingDown(false);
    // The failure is taken as a value because co_await isn't allowed inside a catch block, and the
    // pause below must follow a failed attempt.
    const std::exception_ptr failure = co_await failureOf(client->connect());
    if (!failure) {
      client->startMonitoring();
      logger_.info("Successfully connected to guest agent on attempt %ld", attempt);
      co_return;
    }
    logger_.error("Failed to connect to guest agent (attempt %ld/%ld): %s", attempt, maxAttempts, describe(failure));
    // The last failure leaves here with its original type and without another pause.
    if (attempt == maxAttempts) {
      logger_.error("Failed to connect to guest agent after %ld attempts", maxAttempts);
      std::rethrow_exception(failure);
    }
    // The stop event goes along so that a stop can cut the pause short; the check at the top of
    // the next pass then throws.
    co_await clock_->sleep(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(delaySeconds)),
                           &machineStopped_);
  }
}

boost::asio::awaitable<GuestMemoryUsage> NorvoVM::getMemoryUsage() {
  queue_.assertIsCurrent();
  const auto self = shared_from_this();
  if (!guestAgentClient_) throw NorvoVMError(NorvoVMErrorCase::noVirtioSocketDevice);
  // A local owner keeps the client alive across the suspension, even if the member is reset
  // meanwhile.
  const auto client = guestAgentClient_;
  co_return GuestMemoryUsage::from(co_await client->getMemoryUsage());
}

BridgeState NorvoVM::bridgeState() {
  queue_.assertIsCurrent();
  return {vm_->networkDevices(), selectedNetworkInterfaceId_, preferences_, logger_};
}

// The qualified name is needed: inside the class, the unqualified one would find this member,
// which takes no argument.
InterfaceListing NorvoVM::refreshNetworkInterfaces() { return norvo::vm::refreshNetworkInterfaces(bridgeState()); }

void NorvoVM::selectNetworkInterface(const std::string& id) { norvo::vm::selectNetworkInterface(bridgeState(), id); }

void NorvoVM::machineDidStop(std::string reason) {
  queue_.assertIsCurrent();
  // The first stop wins; a later report doesn't replace the recorded reason.
  if (machineStopped_.isSet()) return;
  // The reason is stored before the event is set, so whoever sees the event also finds its text.
  stopReason_ = std::move(reason);
  machineStopped_.set();
}

NorvoVM::Delegate::Delegate(VMActor& queue) : queue_(queue), logger_(vmLogger("NorvoVM.Delegate")) {}

void NorvoVM::Delegate::guestDidStopVirtualMachine(VZVirtualMachine&) {
  logger_.info("VM stopped");
  if (const auto machine = vm.lock()) machine->machineDidStop("The virtual machine's guest shut down");
}

void NorvoVM::Delegate::virtualMachineDidStopWithError(VZVirtualMachine&, const VZError& error) {
  // Copied because the posted task runs after this callback has returned, when the error reference
  // may no longer be valid.
  const std::string description = error.what();
  logger_.error("VM stopped with error: %s", description);
  if (const auto machine = vm.lock()) machine->machineDidStop(description);
  // Posting lets the machine's callback return before the application's handler runs. onError is
  // read when the task runs, so a handler set in between is the one called, and an empty one is
  // skipped.
  boost::asio::post(queue_.executor(), [weak = vm, description] {
    const auto vm = weak.lock();
    if (vm && vm->onError()) vm->onError()(description);
  });
}

}  // namespace norvo::vm

/*
 * Runs a guest either under QEMU or as a plain process and tracks it from start to end. start()
 * calls spawnGuest(), then completeWhenBooted() polls the socket directory until the guest
 * listens, stops or runs out of time. The guest's exit is posted to the queue, where guestExited()
 * sets the state and tells the delegate. stopForGood() and the destructor share tearDown(). The
 * machine's members are used on its queue without a lock; the list behind stopAll() has a mutex,
 * and queued work reaches the machine through a weak reference to alive_.
 */
#include "platform/macos/virtualization/VZVirtualMachine.h"

#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <iterator>
#include <mutex>
#include <system_error>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/macos/virtualization/GuestNetwork.h"
#include "platform/posix/ProgramRun.h"
#include "platform/macos/virtualization/GuestProcess.h"
#include "platform/macos/virtualization/SocketDirectory.h"

namespace platform::macos {

namespace {

// Every machine that exists, for stopAll(). Each entry is touched only on its own queue. Never
// destroyed: a machine may still go on its queue's thread while the program exits.
struct MachineList {
  std::mutex mutex;
  std::vector<VZVirtualMachine*> machines;  // Protected by mutex
};
MachineList& allMachines() {
  static MachineList* const list = new MachineList();
  return *list;
}

constexpr const char* kGuestPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// Turns a raw wait status into text. On Linux status 9 gives "ended by signal 9 (Killed)", while
// 256 gives "exited with status 1", as the exit code sits in the higher byte.
std::string stopDescription(int waitStatus) {
  if (WIFSIGNALED(waitStatus)) {
    const int signal = WTERMSIG(waitStatus);
    // Null for a number that is no known signal, hence the fallback below.
    const char* name = ::sigdescr_np(signal);
    return "The virtual machine stopped unexpectedly: the guest was ended by signal " + std::to_string(signal) +
           " (" + (name ? name : "unknown") + ")";
  }
  return "The virtual machine stopped unexpectedly: the guest exited with status " +
         std::to_string(WEXITSTATUS(waitStatus));
}


}  // namespace

VZVirtualMachine::VZVirtualMachine(std::shared_ptr<const VZVirtualMachineConfiguration> configuration,
                                   boost::asio::any_io_executor queue)
    : configuration_(std::move(configuration)),
      queue_(std::move(queue)),
      socketDirectory_(makeSocketDirectory()),
      backend_(chooseMachineBackend(*configuration_)),
      alive_(std::make_shared<VZVirtualMachine*>(this)) {
  for (size_t i = 0; i < configuration_->socketDevices().size(); ++i) {
    // Only QEMU's vsock back end sends the acknowledgement byte. With a process guest the device
    // must not wait for it, since a finished connect is already the whole answer.
    socketDevices_.push_back(
        std::make_shared<VZVirtioSocketDevice>(queue_, socketDirectory_, backend_ == VZMachineBackend::qemu));
  }
  for (const auto& device : configuration_->networkDevices()) {
    networkDevices_.push_back(std::make_shared<VZNetworkDevice>(
        device->attachment(), [this](const VZNetworkDeviceAttachment* attachment) {
          bridgedInterface_ = bridgedInterfaceIdentifier(attachment);
        }));
  }
  // The starting value comes from the first network device, the one guestEnvironment() also takes
  // the MAC address from.
  if (!networkDevices_.empty()) bridgedInterface_ = bridgedInterfaceIdentifier(networkDevices_.front()->attachment().get());
  // Registered last: if an earlier step throws, the destructor does not run, and a pointer already
  // in the list would be left dangling.
  MachineList& list = allMachines();
  std::lock_guard lock(list.mutex);
  list.machines.push_back(this);
}

VZVirtualMachine::~VZVirtualMachine() {
  {
    // Leaves the list before anything is taken apart, so stopAll() on another queue, which reads
    // queue_ of each entry under this mutex, finds only whole machines.
    MachineList& list = allMachines();
    std::lock_guard lock(list.mutex);
    std::erase(list.machines, this);
  }
  // Expires the weak references first: exit reports, boot timers and start completions still
  // queued then end without touching the machine.
  alive_.reset();
  tearDown();
}

void VZVirtualMachine::tearDown() {
  // QEMU's keeper ends it, waits for it and removes the network: once it has exited, nothing of
  // the machine runs any more. Should it not manage, its whole process group is killed.
  if (guest_ && backend_ == VZMachineBackend::qemu) {
    ::kill(guest_->pid(), SIGTERM);
    guest_->waitForExit(kStopTime);
  }
  // The guest goes before the network it may be running in and the directory it listens in. After
  // stopForGood() the destructor comes through here again and finds the pointers null.
  guest_.reset();
  lifeline_.reset();
  network_.reset();
  std::error_code ignored;
  // The error code overload keeps a failed removal from throwing out of the destructor; a
  // directory already gone is no error.
  std::filesystem::remove_all(socketDirectory_, ignored);
}

void VZVirtualMachine::stopForGood(const std::string& reason) {
  if (std::exchange(stoppedForGood_, true)) return;
  // Read before the state changes below. The delegate is called last, so it already sees the
  // machine as stopped; a machine that had not started or had already ended stays silent.
  const bool wasRunning = state_ == VZVirtualMachineState::running;
  tearDown();  // the guest's own exit report finds the machine stopped for good and says nothing
  state_ = VZVirtualMachineState::stopped;
  if (wasRunning && delegate_) {
    delegate_->virtualMachineDidStopWithError(*this, VZError(VZError::Code::guestStopped, reason));
  }
}

void VZVirtualMachine::stopAll(const boost::asio::any_io_executor& queue, const std::string& reason) {
  // Copied out so that the mutex is free while machines stop: a delegate that makes or destroys a
  // machine needs the same mutex. The machines stop one after another, so three QEMU machines can
  // wait up to 3 × 5 s for their keepers.
  std::vector<VZVirtualMachine*> ours;
  {
    MachineList& list = allMachines();
    std::lock_guard lock(list.mutex);
    std::copy_if(list.machines.begin(), list.machines.end(), std::back_inserter(ours),
                 [&](const VZVirtualMachine* machine) { return machine->queue_ == queue; });
  }
  // On `queue`, so none of these can be destroyed meanwhile.
  for (VZVirtualMachine* machine : ours) machine->stopForGood(reason);
}

std::optional<pid_t> VZVirtualMachine::guestProcessId() const {
  // guest_ stays set after the guest has exited, so the state is checked as well; otherwise the
  // pid of an ended process would be handed out.
  if (!guest_ || state_ != VZVirtualMachineState::running) return std::nullopt;
  return guest_->pid();
}

void VZVirtualMachine::start(StartCompletion completion) {
  std::optional<VZError> failure;
  if (stoppedForGood_) {
    failure = VZError(VZError::Code::startFailed, "The virtual machine has been stopped for good.");
  } else if (state_ != VZVirtualMachineState::stopped || guest_) {
    failure = VZError(VZError::Code::startFailed, "The virtual machine cannot be started in its current state.");
  } else {
    state_ = VZVirtualMachineState::starting;
    try {
      // Stays -1 when there is no serial port or its attachment has no handle for writing.
      int consoleFd = -1;
      if (!configuration_->serialPorts().empty()) {
        const auto& console = configuration_->serialPorts().front()->attachment()->fileHandleForWriting();
        if (console) consoleFd = console->fileDescriptor();
      }
      guest_ = spawnGuest(consoleFd);
      state_ = VZVirtualMachineState::running;
    } catch (const VZError& error) {
      failure = error;
    } catch (const std::exception& error) {
      failure = VZError(VZError::Code::startFailed, std::string("The virtual machine could not start: ") + error.what());
    }
    // spawnGuest() may have made the network before it threw, so it is removed here. A start()
    // refused above skips this block, and a running machine keeps its network and state.
    if (failure) {
      network_.reset();
      state_ = VZVirtualMachineState::error;
    }
  }
  if (!failure) {
    completeWhenBooted(std::chrono::steady_clock::now() + kBootTime, std::move(completion));
    return;
  }
  // Posted so that the caller gets its answer after start() has returned, as on success; dropped
  // if the machine is gone by then.
  boost::asio::post(queue_, [weak = std::weak_ptr(alive_), completion = std::move(completion), failure] {
    if (weak.lock() && completion) completion(failure);
  });
}

std::unique_ptr<GuestProcess> VZVirtualMachine::spawnGuest(int consoleFd) {
  // A network of its own takes root, and only the first network device supplies the MAC address.
  const bool ownNetwork = ::geteuid() == 0 && !configuration_->networkDevices().empty();
  const VZMACAddress* mac = ownNetwork ? &configuration_->networkDevices().front()->macAddress() : nullptr;
  // Captures the queue and a weak reference instead of the machine, as the exit may be noticed on
  // another thread. The reference is locked on the queue, where the machine is also destroyed, so
  // it cannot vanish between the check and the call.
  GuestProcess::ExitHandler onExit = [queue = queue_, weak = std::weak_ptr(alive_)](int waitStatus) {
    boost::asio::post(queue, [weak, waitStatus] {
      if (auto machine = weak.lock()) (*machine)->guestExited(waitStatus);
    });
  };
  if (backend_ == VZMachineBackend::qemu) {
    if (mac) network_ = std::make_unique<GuestNetwork>(*mac, GuestNetwork::Link::tap);
    int ends[2];
    // Close-on-exec matters for the writing end: a copy inherited by some other child would hold
    // the pipe open after this process died, and the back end would not see it end. The reading
    // end closes here once the guest process has been made.
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    posix::UniqueFd reading(ends[0]);
    lifeline_ = posix::UniqueFd(ends[1]);
    return std::make_unique<GuestProcess>(qemuMachineCommand(*configuration_, socketDirectory_, network_.get()),
                                          std::vector<std::string>{"PATH=" + std::string(kGuestPath)}, consoleFd,
                                          std::move(onExit), reading.get());
  }
  // validate() asks only that the kernel file be readable; running it needs more. Tested before
  // the network is made, so this failure leaves nothing to remove.
  if (::access(configuration_->bootLoader()->kernelURL().c_str(), X_OK) != 0) {
    throw VZError(VZError::Code::startFailed, "The kernel file cannot be run: " + std::string(strerror(errno)));
  }
  if (mac) network_ = std::make_unique<GuestNetwork>(*mac);
  // The path comes first, then the words: "/k/guest" with "quiet debug" gives three entries. The
  // network must exist by now, because it wraps the command and guestEnvironment() reports
  // "namespace" or "host" from it.
  std::vector<std::string> argv{configuration_->bootLoader()->kernelURL().string()};
  for (std::string& word : posix::splitWords(configuration_->bootLoader()->commandLine())) argv.push_back(std::move(word));
  if (network_) argv = network_->commandInside(argv);
  return std::make_unique<GuestProcess>(argv, guestEnvironment(), consoleFd, std::move(onExit));
}

// Changes no state: the machine counts as running until guestExited() hears of the end. QEMU's
// keeper gets SIGUSR1 here because SIGTERM is what tearDown() uses to end the emulator.
std::optional<VZError> VZVirtualMachine::requestStop() {
  if (state_ != VZVirtualMachineState::running || !guest_) {
    return VZError(VZError::Code::invalidConfiguration, "The virtual machine is not running.");
  }
  ::kill(guest_->pid(), backend_ == VZMachineBackend::qemu ? SIGUSR1 : SIGTERM);
  return std::nullopt;
}

bool VZVirtualMachine::guestIsListening() const {
  std::error_code error;
  // A directory that cannot be opened gives an empty iteration and so false. The name alone
  // decides: "vsock-50051.sock" counts for whatever port, without a connection being tried.
  for (const auto& entry : std::filesystem::directory_iterator(socketDirectory_, error)) {
    if (entry.path().filename().string().starts_with("vsock-")) return true;
  }
  return false;
}

// Looks again every 10 ms, on the queue, until the guest listens, stops, or its time is up.
void VZVirtualMachine::completeWhenBooted(std::chrono::steady_clock::time_point deadline,
                                          StartCompletion completion) {
  // The handler holds its own timer, which would otherwise be destroyed on return and cancel the
  // wait. Each round makes a new one, at most about 100 in the 1000 ms of kBootTime.
  auto timer = std::make_shared<boost::asio::steady_timer>(queue_, std::chrono::milliseconds(10));
  timer->async_wait([timer, weak = std::weak_ptr(alive_), deadline,
                     completion = std::move(completion)](const boost::system::error_code&) mutable {
    const auto alive = weak.lock();
    if (!alive) return;
    VZVirtualMachine& machine = **alive;
    // A guest that has exited or is still not listening at the deadline also ends the wait, and
    // the start then counts as done; the exit itself reaches the delegate through guestExited().
    if (machine.state_ == VZVirtualMachineState::running && !machine.guestIsListening() &&
        std::chrono::steady_clock::now() < deadline) {
      machine.completeWhenBooted(deadline, std::move(completion));
      return;
    }
    if (!completion) return;
    if (machine.stoppedForGood_) {
      completion(VZError(VZError::Code::startFailed, "The virtual machine was stopped while it started."));
    } else {
      completion(std::nullopt);
    }
  });
}

std::vector<std::string> VZVirtualMachine::guestEnvironment() const {
  // Boot loader, attachments and shares are used without null checks, which relies on the
  // configuration having passed validate().
  const VZVirtualMachineConfiguration& config = *configuration_;
  std::vector<std::string> env{
      "PATH=" + std::string(kGuestPath),
      "NORVO_VM_SOCKET_DIR=" + socketDirectory_.string(),
      "NORVO_VM_COMMAND_LINE=" + config.bootLoader()->commandLine(),
      "NORVO_VM_INITRD=" + config.bootLoader()->initialRamdiskURL().value_or("").string(),
      "NORVO_VM_CPU_COUNT=" + std::to_string(config.cpuCount()),
      "NORVO_VM_MEMORY_SIZE=" + std::to_string(config.memorySize()),
      "NORVO_VM_DISK_COUNT=" + std::to_string(config.storageDevices().size()),
      "NORVO_VM_SHARE_COUNT=" + std::to_string(config.directorySharingDevices().size()),
      std::string("NORVO_VM_NETWORK=") + (network_ ? "namespace" : "host"),
  };
  // Numbered from 0: a read-only first disk at /a.img gives NORVO_VM_DISK_0=/a.img and
  // NORVO_VM_DISK_0_READ_ONLY=1.
  for (size_t i = 0; i < config.storageDevices().size(); ++i) {
    const auto& disk = *config.storageDevices()[i]->attachment();
    const std::string prefix = "NORVO_VM_DISK_" + std::to_string(i);
    env.push_back(prefix + "=" + disk.url().string());
    env.push_back(prefix + "_READ_ONLY=" + (disk.isReadOnly() ? "1" : "0"));
  }
  for (size_t i = 0; i < config.directorySharingDevices().size(); ++i) {
    const auto& device = *config.directorySharingDevices()[i];
    const std::string prefix = "NORVO_VM_SHARE_" + std::to_string(i);
    env.push_back(prefix + "_TAG=" + device.tag());
    env.push_back(prefix + "_PATH=" + device.share()->directory().url().string());
    env.push_back(prefix + "_READ_ONLY=" + (device.share()->directory().isReadOnly() ? "1" : "0"));
  }
  // Without a network device both variables are absent; with one but no recorded interface, the
  // second is present and empty.
  if (!config.networkDevices().empty()) {
    env.push_back("NORVO_VM_MAC_ADDRESS=" + config.networkDevices().front()->macAddress().string());
    env.push_back("NORVO_VM_BRIDGED_INTERFACE=" + bridgedInterface_.value_or(""));
  }
  return env;
}

// On the queue, once: the guest has ended.
void VZVirtualMachine::guestExited(int waitStatus) {
  // A report queued while tearDown() ended the guest arrives after stopForGood() has already set
  // the state and told the delegate.
  if (stoppedForGood_) return;
  // Exit status 0 is clean; status 3 or a signal is not. The state is set before the delegate is
  // called, so the delegate reads the new one.
  const bool clean = WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0;
  state_ = clean ? VZVirtualMachineState::stopped : VZVirtualMachineState::error;
  if (!delegate_) return;
  if (clean) {
    delegate_->guestDidStopVirtualMachine(*this);
  } else {
    delegate_->virtualMachineDidStopWithError(*this, VZError(VZError::Code::guestStopped, stopDescription(waitStatus)));
  }
}

}  // namespace platform::macos

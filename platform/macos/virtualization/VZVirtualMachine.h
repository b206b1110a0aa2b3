#pragma once
// Stand-in for the Virtualization framework's virtual machine, with two backends (chosen at
// construction, see QemuMachine.h): QEMU boots the kernel as a real guest, or, where QEMU cannot
// run or the kernel file is a program, the process backend below.
//
// QEMU: start() runs qemuMachineCommand() in a process group of its own, console on the serial
// port's writing descriptor. As root with a network device the guest gets the network of
// GuestNetwork (tap link); its vsock port P is reached through "vsock-<P>.sock" in the socket
// directory as below, connections arriving from the socket device's host CID. The back end holds
// a pipe whose other end only this machine has: when this process ends, however it ends, the
// back end kills QEMU and removes the namespace, the link and the socket directory.
//
// Process: the guest is a program on this machine: start() runs the boot loader's kernel file,
// in a process group of its own, with its console (standard output and error) on the serial
// port's writing descriptor and an environment that tells it where the rest of the machine is:
//   NORVO_VM_SOCKET_DIR              where it listens for vsock port P: "vsock-<P>.sock"
//   NORVO_VM_COMMAND_LINE, NORVO_VM_INITRD, NORVO_VM_CPU_COUNT, NORVO_VM_MEMORY_SIZE
//   NORVO_VM_DISK_COUNT, NORVO_VM_DISK_<n>, NORVO_VM_DISK_<n>_READ_ONLY (0 or 1), n from 0
//   NORVO_VM_SHARE_COUNT, NORVO_VM_SHARE_<n>_TAG, NORVO_VM_SHARE_<n>_PATH, NORVO_VM_SHARE_<n>_READ_ONLY
//   NORVO_VM_MAC_ADDRESS, NORVO_VM_BRIDGED_INTERFACE  (first network device)
//   NORVO_VM_NETWORK                 "namespace" (own network, see GuestNetwork.h) or "host"
// The kernel command line's words are also its arguments. Run as root, a machine with a
// network device gets a network of its own; otherwise the guest shares the host's network.
// Starting completes once the guest (or, for QEMU, the vsock back end) listens on a vsock port
// (a "vsock-*.sock" in the socket directory), has exited, or has had kBootTime to do so; this
// stands in for the firmware start-up a real machine goes through.
// When the guest exits (QEMU: when it powers off), the delegate hears of it once: status 0 as a
// guest stop, anything else (another status, a signal) as a stop with an error.
// A real machine ends with the process that made it, however the process ends. Here the
// program ends its machines with stopAll() before it exits (coroutines suspended in a start may
// still hold them then); the QEMU back end also ends its machine when this process dies, and the
// socket folders of a process that died are removed by the next machine made (SocketDirectory.h).
//
// Only on the machine's queue: create, start, read devices and destroy it there; completions
// and delegate calls arrive there, never after the machine is gone.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "platform/macos/virtualization/QemuMachine.h"
#include "platform/macos/virtualization/VZError.h"
#include "platform/macos/virtualization/VZNetworkDevice.h"
#include "platform/macos/virtualization/VZVirtioSocketDevice.h"
#include "platform/macos/virtualization/VZVirtualMachineConfiguration.h"
#include "platform/posix/UniqueFd.h"

namespace platform::macos {

class GuestNetwork;
class GuestProcess;
class VZVirtualMachine;

// Told when the machine stops. Called on the machine's queue.
class VZVirtualMachineDelegate {
 public:
  virtual ~VZVirtualMachineDelegate() = default;
  // The guest shut down by itself (exit status 0).
  virtual void guestDidStopVirtualMachine(VZVirtualMachine& machine) = 0;
  // The machine stopped because of `error` (the guest failed or was killed).
  virtual void virtualMachineDidStopWithError(VZVirtualMachine& machine, const VZError& error) = 0;
};

enum class VZVirtualMachineState { stopped, starting, running, error };

class VZVirtualMachine {
 public:
  // `null`: started; otherwise why not.
  using StartCompletion = std::function<void(const std::optional<VZError>& error)>;

  // Makes the machine and its devices from a validated configuration; nothing runs yet. The
  // socket directory is made now (see SocketDirectory.h). Throws VZError (internal) when it
  // cannot be.
  VZVirtualMachine(std::shared_ptr<const VZVirtualMachineConfiguration> configuration,
                   boost::asio::any_io_executor queue);
  // Ends the guest (QEMU: through its keeper, waiting up to kStopTime) and its process group,
  // removes its network and its socket directory.
  ~VZVirtualMachine();
  VZVirtualMachine(const VZVirtualMachine&) = delete;
  VZVirtualMachine& operator=(const VZVirtualMachine&) = delete;

  // Not owned: the delegate must outlive the machine or be cleared first.
  void setDelegate(VZVirtualMachineDelegate* delegate) { delegate_ = delegate; }

  const std::vector<std::shared_ptr<VZVirtioSocketDevice>>& socketDevices() const { return socketDevices_; }
  const std::vector<std::shared_ptr<VZNetworkDevice>>& networkDevices() const { return networkDevices_; }
  VZVirtualMachineState state() const { return state_; }

  static constexpr std::chrono::milliseconds kBootTime{1000};
  // How long destruction waits for QEMU's keeper to end the emulator and clean up.
  static constexpr std::chrono::milliseconds kStopTime{5000};

  // Starts the guest; `completion` runs later on the queue (never inline), once the guest has
  // booted (see above). Starting a machine that is not stopped fails.
  void start(StartCompletion completion);
  // Presses the power button (QEMU: the guest powers down, then the delegate hears of a guest
  // stop) or, for the process backend, sends the guest SIGTERM. Null when asked; otherwise why
  // not (the machine is not running).
  std::optional<VZError> requestStop();

  // Stops the machine for good, as the end of its process would: the guest and everything it
  // started end at once (QEMU: through its keeper, waiting up to kStopTime), and its network and
  // socket directory go. A machine that was running tells its delegate of a stop with the error
  // `reason`; one not yet started never starts. Idempotent.
  void stopForGood(const std::string& reason);
  // stopForGood() for every machine of `queue` that exists now. For the end of a program, whose
  // suspended coroutines may still hold machines. Call on `queue`; safe beside machines of other
  // queues.
  static void stopAll(const boost::asio::any_io_executor& queue, const std::string& reason);

  VZMachineBackend backend() const { return backend_; }

  // What the stand-in shows of itself, for tools and tests.
  const VZVirtualMachineConfiguration& configuration() const { return *configuration_; }
  const std::filesystem::path& socketDirectory() const { return socketDirectory_; }
  std::optional<pid_t> guestProcessId() const;
  // The guest's own network while it runs as root, else null.
  const GuestNetwork* guestNetwork() const { return network_.get(); }
  // The host interface the bridged device is attached to now (recorded, never bridged).
  const std::optional<std::string>& bridgedInterface() const { return bridgedInterface_; }

 private:
  std::vector<std::string> guestEnvironment() const;
  std::unique_ptr<GuestProcess> spawnGuest(int consoleFd);
  bool guestIsListening() const;
  void completeWhenBooted(std::chrono::steady_clock::time_point deadline, StartCompletion completion);
  void guestExited(int waitStatus);
  void tearDown();

  std::shared_ptr<const VZVirtualMachineConfiguration> configuration_;
  boost::asio::any_io_executor queue_;
  VZVirtualMachineDelegate* delegate_ = nullptr;
  std::filesystem::path socketDirectory_;
  std::vector<std::shared_ptr<VZVirtioSocketDevice>> socketDevices_;
  std::vector<std::shared_ptr<VZNetworkDevice>> networkDevices_;
  std::optional<std::string> bridgedInterface_;
  VZVirtualMachineState state_ = VZVirtualMachineState::stopped;
  bool stoppedForGood_ = false;
  VZMachineBackend backend_;
  std::unique_ptr<GuestNetwork> network_;
  std::unique_ptr<GuestProcess> guest_;
  posix::UniqueFd lifeline_;  // QEMU: the writing end of the back end's lifeline
  // Held weakly by work posted from other threads; gone once the machine is.
  std::shared_ptr<VZVirtualMachine*> alive_;
};

}  // namespace platform::macos

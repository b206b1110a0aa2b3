/*
 * Chooses how a configuration's machine runs and builds the argument vector for an emulated one;
 * nothing here starts a process. The vector has two halves around a "--": the backend program with
 * its options, then the QEMU command, wrapped in `ip netns exec` when there is a network. Both
 * halves take the QMP and vhost-user socket paths from the same two strings, which is how the two
 * programs find each other. No state is kept: PATH, the environment and /dev/kvm are looked at
 * again on each call that needs them.
 */
#include "platform/macos/virtualization/QemuMachine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/macos/virtualization/GuestNetwork.h"
#include "platform/macos/virtualization/GuestProcess.h"
#include "platform/posix/UniqueFd.h"

namespace platform::macos {

namespace {

constexpr const char* kQemu = "qemu-system-x86_64";

// Software emulation runs every virtual CPU on one host thread. With a thread per CPU, this
// QEMU lets one CPU's change of the memory map (the guest's kernel placing its PCI devices at
// boot) reach another CPU's translation while that one runs, and the emulator then dies on a
// write to a null memory region (SIGSEGV, seen on a busy host within the first seconds).
constexpr const char* kSoftwareAccelerator = "tcg,thread=single";

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    // Empty PATH entries are skipped, so "::/usr/bin" searches /usr/bin alone and not the current
    // directory.
    if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// A Linux x86 boot image carries "HdrS" at offset 0x202.
bool isLinuxKernelImage(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  char magic[4] = {};
  // A missing file, or one shorter than 0x206 bytes, leaves the stream failed after the read, so
  // the answer is false without an exception.
  in.seekg(0x202);
  in.read(magic, sizeof magic);
  return in && std::string(magic, 4) == "HdrS";
}

// QEMU's option values separate with commas; a comma inside a value is doubled.
std::string optionValue(const std::string& value) {
  std::string escaped;
  for (const char c : value) {
    escaped += c;
    // "/a,b" becomes "/a,,b"; undoubled, QEMU would take "b" as the start of another option.
    if (c == ',') escaped += ',';
  }
  return escaped;
}

std::string backendProgram() {
  const char* override = std::getenv("NORVO_VSOCK_BACKEND");
  // A variable that is set but empty counts as unset and gives the built-in path.
  return override && *override ? override : NORVO_VSOCK_BACKEND;
}

}  // namespace

bool kvmWorks() {
  posix::UniqueFd kvm(::open("/dev/kvm", O_RDWR | O_CLOEXEC));
  if (!kvm.valid()) return false;
  std::ifstream cpuinfo("/proc/cpuinfo");
  for (std::string line; std::getline(cpuinfo, line);) {
    if (!line.starts_with("flags")) continue;
    std::stringstream words(line);
    for (std::string word; words >> word;) {
      // Whole words are compared, so a flag such as "svm_lock" does not count. The first "flags"
      // line decides for all processors.
      if (word == "vmx" || word == "svm") return true;
    }
    return false;
  }
  return false;
}

VZMachineBackend chooseMachineBackend(const VZVirtualMachineConfiguration& configuration) {
  const auto& loader = configuration.bootLoader();
  // The null check on `loader` must stay ahead of the kernelURL() call; a configuration without a
  // boot loader gets the process backend.
  if (::geteuid() == 0 && loader && onPath(kQemu) && isLinuxKernelImage(loader->kernelURL())) {
    return VZMachineBackend::qemu;
  }
  return VZMachineBackend::process;
}

std::string describeMachineBackend(VZMachineBackend backend) {
  if (backend == VZMachineBackend::process) return "process (the kernel file runs as a program)";
  return kvmWorks() ? "QEMU (KVM)" : "QEMU (TCG)";
}

std::vector<std::string> qemuMachineCommand(const VZVirtualMachineConfiguration& config,
                                            const std::filesystem::path& socketDirectory,
                                            const GuestNetwork* network) {
  const std::string vhostUser = (socketDirectory / "vhost-user.sock").string();
  const std::string qmp = (socketDirectory / "qmp.sock").string();
  VZVirtioSocketDeviceConfiguration vsock;
  // Without a socket device the defaults of `vsock` still fill the backend's options, while QEMU
  // gets no vsock device below. Only the first device is used.
  if (!config.socketDevices().empty()) vsock = *config.socketDevices().front();

  std::vector<std::string> argv{backendProgram(), "--vhost-user", vhostUser, "--socket-dir", socketDirectory.string(),
                                "--guest-cid", std::to_string(kGuestCid), "--host-cid", std::to_string(vsock.hostCid),
                                "--qmp", qmp, "--lifeline", std::to_string(GuestProcess::kInheritedFd)};
  for (const std::uint32_t port : vsock.guestPorts) {
    argv.insert(argv.end(), {"--port", std::to_string(port)});
  }
  if (network) {
    argv.insert(argv.end(), {"--cleanup-netns", network->namespaceName(), "--cleanup-link", network->hostInterface()});
  }
  argv.push_back("--");
  std::vector<std::string> qemu;
  if (network) qemu = {"ip", "netns", "exec", network->namespaceName()};

  // With panic=-1 a panicking kernel reboots at once, and -no-reboot turns that reboot into QEMU's
  // exit, so a crashed guest ends instead of hanging.
  std::string commandLine = config.bootLoader()->commandLine() + " net.ifnames=0 panic=-1";
  if (network) {
    commandLine += " norvo.address=" + network->guestAddress() + "/30 norvo.gateway=" + network->hostAddress();
  }
  // Bytes to whole MiB, dropping any remainder: 2147483648 gives "2048M". The same string sizes -m
  // and the memory backend, which QEMU requires to be equal.
  const std::string memory = std::to_string(config.memorySize() >> 20) + "M";
  // share=on lets the vhost-user process map the guest's memory. -kernel and -append take whole
  // arguments, not option lists, so they skip optionValue. wait=off boots without waiting for a
  // QMP client.
  qemu.insert(qemu.end(), {kQemu, "-name", "norvo-vm", "-nodefaults", "-no-user-config", "-display", "none",
                           "-no-reboot", "-accel", kvmWorks() ? "kvm" : kSoftwareAccelerator, "-smp", std::to_string(config.cpuCount()),
                           "-m", memory, "-object", "memory-backend-memfd,id=mem,share=on,size=" + memory,
                           "-machine", "pc,memory-backend=mem", "-kernel", config.bootLoader()->kernelURL().string(),
                           "-append", commandLine, "-qmp", "unix:" + optionValue(qmp) + ",server=on,wait=off"});
  if (const auto& initrd = config.bootLoader()->initialRamdiskURL()) qemu.insert(qemu.end(), {"-initrd", initrd->string()});
  for (std::size_t i = 0; i < config.storageDevices().size(); ++i) {
    const auto& disk = *config.storageDevices()[i]->attachment();
    // The id ties each -drive to its -device, so it must be unique: the first disk is "disk0", the
    // second "disk1".
    const std::string id = "disk" + std::to_string(i);
    qemu.insert(qemu.end(), {"-drive", "file=" + optionValue(disk.url().string()) + ",if=none,format=raw,id=" + id +
                                           (disk.isReadOnly() ? ",readonly=on" : ""),
                             "-device", "virtio-blk-pci,drive=" + id});
  }
  if (!config.serialPorts().empty()) {
    qemu.insert(qemu.end(), {"-chardev", "stdio,id=console,signal=off", "-device", "virtio-serial-pci", "-device",
                             "virtconsole,chardev=console"});
  }
  if (network && !config.networkDevices().empty()) {
    // The interface name resolves inside the namespace that `ip netns exec` joined. Only the first
    // network device gets a NIC.
    qemu.insert(qemu.end(), {"-netdev", std::string("tap,id=net0,script=no,downscript=no,ifname=") + GuestNetwork::kTapInterface,
                             "-device", "virtio-net-pci,netdev=net0,mac=" + config.networkDevices().front()->macAddress().string()});
  }
  for (std::size_t i = 0; i < config.directorySharingDevices().size(); ++i) {
    const auto& share = *config.directorySharingDevices()[i];
    qemu.insert(qemu.end(), {"-virtfs", "local,path=" + optionValue(share.share()->directory().url().string()) +
                                            ",mount_tag=" + optionValue(share.tag()) + ",security_model=none" +
                                            (share.share()->directory().isReadOnly() ? ",readonly=on" : "")});
  }
  if (!config.entropyDevices().empty()) qemu.insert(qemu.end(), {"-device", "virtio-rng-pci"});
  if (!config.socketDevices().empty()) {
    // Without server=on QEMU is the connecting side, so the socket at `vhostUser` must already be
    // listening when QEMU starts.
    qemu.insert(qemu.end(), {"-chardev", "socket,id=vsock,path=" + optionValue(vhostUser), "-device",
                             "vhost-user-vsock-pci,chardev=vsock"});
  }
  argv.insert(argv.end(), qemu.begin(), qemu.end());
  return argv;
}

}  // namespace platform::macos

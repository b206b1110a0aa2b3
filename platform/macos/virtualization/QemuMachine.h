#pragma once
// The emulated machine behind VZVirtualMachine: which machine a configuration gets, and the
// command that runs it. The command is norvo-vsock-backend (the vhost-user vsock back end and
// keeper of the machine) running qemu-system-x86_64 inside the guest network's namespace with
// the configuration's kernel, initrd and command line, its disks as virtio block devices, the
// serial console on standard output, the NIC with the configured MAC on the namespace's tap,
// shared folders over 9p, an entropy device and vhost-user vsock; KVM when it works here, else
// TCG.
//
// Thread safety: free functions, safe for concurrent use.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/macos/virtualization/VZVirtualMachineConfiguration.h"

namespace platform::macos {

class GuestNetwork;

enum class VZMachineBackend {
  process,  // the bundle's kernel file runs as a program on this host
  qemu,     // the kernel boots in QEMU
};

// QEMU when qemu-system-x86_64 is on PATH, this process is root (for the tap and namespace) and
// the configuration's kernel is a Linux kernel image; otherwise the process backend.
VZMachineBackend chooseMachineBackend(const VZVirtualMachineConfiguration& configuration);
// "QEMU (TCG)", "QEMU (KVM)" or "process (the kernel file runs as a program)", for the log.
std::string describeMachineBackend(VZMachineBackend backend);
// Whether KVM can run a stock kernel here: /dev/kvm opens and the processor has hardware
// virtualization (a paravirtual /dev/kvm without it fails on the first unusual instruction).
bool kvmWorks();

// The guest context id the emulated machine's vsock device has.
inline constexpr std::uint64_t kGuestCid = 3;

// argv for the emulated machine of `configuration`: its sockets in `socketDirectory`, its NIC on
// `network`'s tap (none without a network), the lifeline on GuestProcess::kInheritedFd.
std::vector<std::string> qemuMachineCommand(const VZVirtualMachineConfiguration& configuration,
                                            const std::filesystem::path& socketDirectory,
                                            const GuestNetwork* network);

}  // namespace platform::macos

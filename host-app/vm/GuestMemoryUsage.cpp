/*
 * Copies the agent's protobuf answer into the application's own value type, so the result doesn't
 * depend on the message's lifetime.
 */
#include "host-app/vm/GuestMemoryUsage.h"

namespace norvo::vm {

GuestMemoryUsage GuestMemoryUsage::from(const GetMemoryUsageResponse& response) {
  GuestMemoryUsage usage;
  if (response.has_system()) {
    const SystemMemoryUsage& system = response.system();
    // The braces fill System by position, so this order must follow the struct's fields; all are
    // 64-bit, and swapped ones would still compile.
    usage.system = {system.total_bytes(),   system.available_bytes(),  system.free_bytes(),
                    system.buffers_bytes(), system.cached_bytes(),     system.swap_total_bytes(),
                    system.swap_free_bytes()};
  }
  usage.processes.reserve(static_cast<size_t>(response.processes_size()));
  for (const ProcessMemoryUsage& process : response.processes()) {
    usage.processes.push_back({process.pid(), process.name(), process.rss_bytes()});
  }
  return usage;
}

}  // namespace norvo::vm

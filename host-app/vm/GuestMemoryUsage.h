#pragma once
// The guest's memory report as the application keeps it: the system's figures and the
// resident size of each process. Plain value type.

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/vm_agent.pb.h"

namespace norvo::vm {

struct GuestMemoryUsage {
  struct System {
    std::uint64_t totalBytes = 0;
    std::uint64_t availableBytes = 0;
    std::uint64_t freeBytes = 0;
    std::uint64_t buffersBytes = 0;
    std::uint64_t cachedBytes = 0;
    std::uint64_t swapTotalBytes = 0;
    std::uint64_t swapFreeBytes = 0;
    friend bool operator==(const System&, const System&) = default;
  };
  // A process is identified by its pid.
  struct Process {
    std::uint32_t pid = 0;
    std::string name;
    std::uint64_t rssBytes = 0;
    friend bool operator==(const Process&, const Process&) = default;
  };

  System system;
  std::vector<Process> processes;

  // The application's copy of the agent's answer: zeros for a response without `system`, the
  // processes in the response's order.
  static GuestMemoryUsage from(const GetMemoryUsageResponse& response);

  friend bool operator==(const GuestMemoryUsage&, const GuestMemoryUsage&) = default;
};

}  // namespace norvo::vm

#pragma once
// Memory figures from the Linux proc file system below a root folder ("/proc" in production,
// a fixture tree in tests).
//
// Thread safety: stateless; safe on any thread.

#include <string>
#include <vector>

#include "protocol/vm_agent.pb.h"

namespace guest_agent::ProcMemoryUsage {

inline constexpr const char* kProcRoot = "/proc";
inline constexpr unsigned long long kPageSize = 4096;  // fixed, not asked of the system

// The seven figures of <procRoot>/meminfo, each the key's number times 1024 (0 for a missing
// key). Throws std::system_error when the file cannot be read, std::runtime_error when it is not
// UTF-8 text.
SystemMemoryUsage readSystemMemory(const std::string& procRoot);

// One entry per numeric folder name of procRoot, in listing order: pid, the trimmed comm file
// ("" when unreadable) and the statm file's resident pages times kPageSize. A process whose
// statm file cannot be read or parsed is left out. Throws std::system_error when procRoot cannot
// be listed.
std::vector<ProcessMemoryUsage> readProcesses(const std::string& procRoot);

}  // namespace guest_agent::ProcMemoryUsage

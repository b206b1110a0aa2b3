#pragma once
// The choice of the guest's own IPv4 address among its network interfaces.
//
// Thread safety: safe on any thread.

#include <ifaddrs.h>

#include <optional>
#include <string>

namespace guest_agent {

// The dotted-decimal address of the first entry of `interfaces` (in list order) that has an
// AF_INET address other than 0.0.0.0 and whose flags have IFF_UP set and IFF_LOOPBACK clear;
// IFF_RUNNING and the name play no part. Nothing when no entry qualifies.
std::optional<std::string> firstQualifyingIPv4Address(const ifaddrs* interfaces);

// firstQualifyingIPv4Address of the system's interface list; nothing when that list cannot be had.
std::optional<std::string> primaryIPv4Address();

}  // namespace guest_agent

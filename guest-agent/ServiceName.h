#pragma once
// The check that keeps a requested unit name from turning into an option or a path of
// systemctl.
//
// Thread safety: a pure function; safe on any thread.

#include <cstddef>
#include <string_view>

namespace guest_agent {

// systemd's own limit on a unit name, in bytes; no longer name can name a unit.
inline constexpr std::size_t kMaxServiceNameBytes = 255;

// True when `name` is non-empty valid UTF-8 of at most kMaxServiceNameBytes bytes, does not
// begin with "-", and each of its Unicode scalars is a letter, mark or number (general
// categories L, M, N, of any script) or one of "-", "_" and ".".
bool isValidServiceName(std::string_view name);

}  // namespace guest_agent

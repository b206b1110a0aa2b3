#pragma once
// The check that keeps a requested unit name from turning into an option or a path of
// systemctl.
//
// Thread safety: a pure function; safe on any thread.

#include <string_view>

namespace guest_agent {

// True when `name` is non-empty valid UTF-8, does not begin with "-", and each of its Unicode
// scalars is a letter, mark or number (general categories L, M, N, of any script) or one of
// "-", "_" and ".".
bool isValidServiceName(std::string_view name);

}  // namespace guest_agent

#pragma once
// Sole ownership of a file descriptor, shared with the host's platform code.

#include "platform/posix/UniqueFd.h"

namespace guest_agent {

using UniqueFd = platform::posix::UniqueFd;

}  // namespace guest_agent

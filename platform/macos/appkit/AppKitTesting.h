#pragma once
// For tests: a fresh set of the process-wide objects (application, status bar, pasteboard,
// workspace, event log, animation context, symbol catalogue), as at the start of a process.

namespace platform::macos {

// Replaces every process-wide object with a new one; the old ones are destroyed afterwards, so
// whatever their destruction triggers already meets the new set. Main thread only.
void resetAppKitForTesting();

}  // namespace platform::macos

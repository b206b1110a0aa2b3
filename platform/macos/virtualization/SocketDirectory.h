#pragma once
// The folder of a stand-in machine's sockets ("vsock-<P>.sock", the guest's own files), under
// $TMPDIR (else /tmp) as "norvo-vm-<pid>-XXXXXX", <pid> being the process that made it. A
// process that dies without removing its folders (killed, crashed) leaves them behind with
// whatever its guests still run; the next machine made on this host removes them.
//
// Thread safety: free functions, safe for concurrent use.

#include <filesystem>

namespace platform::macos {

// Makes a new, empty socket folder of this process, after removing the abandoned ones (see
// removeAbandonedSocketDirectories). Throws VZError (internal) when it cannot be made.
std::filesystem::path makeSocketDirectory();

// Removes each socket folder in `base` whose maker no longer runs, after killing the processes
// that still name it in their environment as NORVO_VM_SOCKET_DIR (the guests of a process
// backend, with whatever they started). Folders of running processes, of other users and
// anything else in `base` are left alone. Returns how many folders went. Never throws.
int removeAbandonedSocketDirectories(const std::filesystem::path& base);

// $TMPDIR, else /tmp: where socket folders are made.
std::filesystem::path socketDirectoryBase();

}  // namespace platform::macos

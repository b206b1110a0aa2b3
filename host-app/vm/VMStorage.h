#pragma once
// The machine's files outside the bundle: the writable data disk, copied once from the bundle
// into the user's Caches folder, and the folder shared with the guest, in Application Support.
// Runs on the VM queue (the copy holds it for its whole length).

#include <filesystem>

#include "platform/macos/foundation/Bundle.h"
#include "platform/macos/foundation/FileManager.h"
#include "platform/macos/logging/Logger.h"

namespace norvo::vm {

// Caches/"Norvo Vesk/data.asif": the existing file, unchanged, or a fresh copy of the bundle's
// data.asif (made under a temporary name and renamed into place, so an interrupted copy leaves
// nothing behind). Throws NorvoVMError missingDataDisk when the bundle has no data disk or
// there is no Caches folder, and FoundationError when the folder or the copy cannot be made.
std::filesystem::path prepareDataDisk(const platform::macos::Bundle& bundle,
                                      const platform::macos::FileManager& files,
                                      const platform::macos::Logger& logger);

// Application Support/"Norvo Vesk/Data", made with its parents when nothing is there. Throws
// NorvoVMError cannotCreateSharedDirectory without an Application Support folder, and
// FoundationError when the folder cannot be made.
std::filesystem::path prepareSharedDirectory(const platform::macos::FileManager& files,
                                             const platform::macos::Logger& logger);

}  // namespace norvo::vm

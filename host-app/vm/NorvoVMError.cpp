/*
 * Maps each error case to its fixed text, which NorvoVMError copies into its base class on
 * construction.
 */
#include "host-app/vm/NorvoVMError.h"

namespace norvo::vm {

std::string_view describe(NorvoVMErrorCase errorCase) {
  switch (errorCase) {
    case NorvoVMErrorCase::missingKernel: return "The Linux kernel file is missing";
    case NorvoVMErrorCase::missingRamdisk: return "The initial ramdisk file is missing";
    case NorvoVMErrorCase::missingRootFS: return "The root filesystem is missing";
    case NorvoVMErrorCase::missingDataDisk: return "The data disk image is missing";
    case NorvoVMErrorCase::noSuitableNetworkInterface: return "No network interface available";
    case NorvoVMErrorCase::cannotCreateSharedDirectory: return "Could not create the shared directory";
    case NorvoVMErrorCase::noVirtioSocketDevice: return "Could not communicate with the virtual machine";
  }
  // Reached only by a value outside the enumerators, such as one from a cast. The switch has no
  // default, so compilers can warn about an unhandled case.
  return "Unknown virtual machine error";
}

}  // namespace norvo::vm

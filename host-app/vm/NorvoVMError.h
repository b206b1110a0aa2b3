#pragma once
// The virtual machine's own construction and operation errors, each with its fixed text for
// the user (what()). Thrown by NorvoVM and, for noVirtioSocketDevice, by its users when the
// guest agent client is missing.

#include <stdexcept>
#include <string_view>

namespace norvo::vm {

enum class NorvoVMErrorCase {
  missingKernel,
  missingRamdisk,
  missingRootFS,
  missingDataDisk,
  noSuitableNetworkInterface,
  cannotCreateSharedDirectory,
  noVirtioSocketDevice,
};

// The user-facing description of `errorCase`.
std::string_view describe(NorvoVMErrorCase errorCase);

// Values compare by case only.
class NorvoVMError : public std::runtime_error {
 public:
  explicit NorvoVMError(NorvoVMErrorCase errorCase)
      : std::runtime_error(std::string(describe(errorCase))), case_(errorCase) {}

  NorvoVMErrorCase errorCase() const { return case_; }
  const char* localizedDescription() const { return what(); }

  friend bool operator==(const NorvoVMError& a, const NorvoVMError& b) { return a.case_ == b.case_; }

 private:
  NorvoVMErrorCase case_;
};

}  // namespace norvo::vm

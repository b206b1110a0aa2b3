// A defaults file as anything may leave it (another program, a crash, a hostile user): the input
// is the file's contents. Reading must never crash, and the next write must keep every setting
// the reader saw, adding only its own: a damaged file may read as empty, but a readable one is
// never lost by writing to it.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "fuzz/FuzzTarget.h"
#include "platform/macos/foundation/FileUserDefaults.h"

namespace {

constexpr const char* kDomain = "norvo.fuzz";
constexpr const char* kKey = "norvo.fuzz.written";

// A folder of its own for the run, on tmpfs when there is one (each write syncs to disk).
class Folder {
 public:
  Folder() {
    std::string pattern =
        (std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp") + std::string("/norvo-fuzz-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Folder folder;
  platform::macos::FileUserDefaults defaults(kDomain, folder.path);
  {
    std::ofstream file(defaults.filePath(), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::map<std::string, platform::macos::PropertyValue> expected =
      defaults.dictionaryRepresentation();
  (void)defaults.objectForKey("a");
  defaults.setObject(kKey, std::int64_t{7});
  expected[kKey] = std::int64_t{7};
  if (defaults.dictionaryRepresentation() != expected) std::abort();
  return 0;
}

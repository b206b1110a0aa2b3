#pragma once
// A private temporary folder for one test, removed with everything in it when dropped.

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace guest_agent::testing {

class TempTree {
 public:
  TempTree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "norvo-guest-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  ~TempTree() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path path(const std::string& relative) const { return root_ / relative; }

  // Writes `contents` to `relative`, creating its folders; returns its full path.
  std::filesystem::path write(const std::string& relative, const std::string& contents) const {
    const std::filesystem::path file = path(relative);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << contents;
    return file;
  }

  // Writes an executable shell script; returns its full path.
  std::filesystem::path script(const std::string& relative, const std::string& body) const {
    const std::filesystem::path file = write(relative, "#!/bin/sh\n" + body + "\n");
    ::chmod(file.c_str(), 0755);
    return file;
  }

 private:
  std::filesystem::path root_;
};

// A fake systemctl that appends its arguments, one per line and then "--", to <tree>/argv and
// then runs `body`.
inline std::filesystem::path fakeSystemctl(const TempTree& tree, const std::string& body) {
  return tree.script("systemctl",
                     "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + tree.path("argv").string() +
                         "'; done\necho -- >> '" + tree.path("argv").string() + "'\n" + body);
}

// What the fake systemctl recorded, or "" when it never ran.
inline std::string recordedArguments(const TempTree& tree) {
  std::ifstream in(tree.path("argv"));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace guest_agent::testing

// ota-image-tool: writes OTA image files with a valid header around a payload, and shows the
// header of an image file.
//
//   ota-image-tool create --vendor-id N --product-id N --version N --version-string TEXT
//                         [--min-version N] [--max-version N] [--release-notes URL] PAYLOAD OUTPUT
//   ota-image-tool show IMAGE
//
// Numbers may be decimal or 0x-prefixed hexadecimal. Exit status 0 on success, 1 when a file
// cannot be read, written or parsed, 2 on a usage error; each error is one line on standard error.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/matter/ota/OTAImageHeader.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr const char* kUsageText =
    "usage: ota-image-tool create --vendor-id N --product-id N --version N --version-string TEXT "
    "[--min-version N] [--max-version N] [--release-notes URL] PAYLOAD OUTPUT\n"
    "       ota-image-tool show IMAGE\n";

int usage(const char* why) {
  std::fprintf(stderr, "ota-image-tool: %s\n%s", why, kUsageText);
  return kUsage;
}

int help() {
  std::printf("%sWrites an OTA image file (header and payload) for the Matter daemon to offer, or shows an "
              "image's header.\nNumbers may be decimal or 0x-prefixed hexadecimal.\n",
              kUsageText);
  return 0;
}

// A number of at most `max`, decimal or 0x-prefixed; false for anything else.
bool parseNumber(const std::string& text, unsigned long long max, unsigned long long& out) {
  // strtoull takes a minus sign and negates in unsigned arithmetic, so "-18446744073709551615"
  // would come out as 1 and pass the range check. A leading minus is therefore refused before the
  // conversion.
  if (text.empty() || text[0] == '-') return false;
  // strtoull reports overflow through errno and does not reset it on success, so a value left by
  // an earlier call would make a good number look bad.
  errno = 0;
  char* end = nullptr;
  out = std::strtoull(text.c_str(), &end, 0);
  // Stopping anywhere but at the terminator means trailing text, as in "12ab". With a `max` of
  // 0xFFFF, "65535" passes and "65536" does not. `out` is written even when the result is false,
  // so callers must test the result before using it.
  return errno == 0 && end != nullptr && *end == '\0' && out <= max;
}

bool readFile(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  // Replaces whatever `out` held. An empty file gives an empty vector and still counts as read.
  out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

int create(const std::vector<std::string>& args) {
  std::map<std::string, std::string> options;
  std::vector<std::string> files;
  static const std::set<std::string> kOptions = {"--vendor-id",   "--product-id",  "--version",      "--version-string",
                                                 "--min-version", "--max-version", "--release-notes"};
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].rfind("--", 0) == 0) {
      if (!kOptions.contains(args[i])) return usage(("unknown option " + args[i]).c_str());
      if (i + 1 >= args.size()) return usage(("missing value for " + args[i]).c_str());
      options[args[i]] = args[i + 1];
      ++i;
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.size() != 2) {
    return usage(files.size() > 2 ? ("create takes a payload file and an output file, not also " + files[2]).c_str()
                                  : "create takes a payload file and an output file");
  }
  matter::ota::OTAImageHeader header;
  unsigned long long value = 0;
  struct Numeric {
    const char* option;
    unsigned long long max;
    bool required;
  };
  for (const Numeric& n : {Numeric{"--vendor-id", 0xFFFF, true}, Numeric{"--product-id", 0xFFFF, true},
                           Numeric{"--version", 0xFFFFFFFF, true}, Numeric{"--min-version", 0xFFFFFFFF, false},
                           Numeric{"--max-version", 0xFFFFFFFF, false}}) {
    auto it = options.find(n.option);
    if (it == options.end()) {
      if (n.required) return usage((std::string(n.option) + " is required").c_str());
      continue;
    }
    if (!parseNumber(it->second, n.max, value)) return usage((std::string("bad value for ") + n.option).c_str());
    const std::string name = n.option;
    if (name == "--vendor-id") header.vendorId = static_cast<uint16_t>(value);
    if (name == "--product-id") header.productId = static_cast<uint16_t>(value);
    if (name == "--version") header.softwareVersion = static_cast<uint32_t>(value);
    if (name == "--min-version") header.minApplicableVersion = static_cast<uint32_t>(value);
    if (name == "--max-version") header.maxApplicableVersion = static_cast<uint32_t>(value);
    options.erase(it);
  }
  if (!options.contains("--version-string")) return usage("--version-string is required");
  header.softwareVersionString = options["--version-string"];
  options.erase("--version-string");
  if (options.contains("--release-notes")) header.releaseNotesUrl = options["--release-notes"];
  options.erase("--release-notes");

  std::vector<uint8_t> payload, image;
  if (!readFile(files[0], payload)) {
    std::fprintf(stderr, "ota-image-tool: cannot read %s\n", files[0].c_str());
    return kFailed;
  }
  if (!matter::ota::encodeOTAImage(header, payload, image).ok()) {
    return usage("the version string must be 1 to 64 characters");
  }
  std::ofstream out(files[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "ota-image-tool: cannot write %s\n", files[1].c_str());
    return kFailed;
  }
  std::printf("%s: %zu bytes, payload %zu bytes\n", files[1].c_str(), image.size(), payload.size());
  return 0;
}

int show(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage("show takes one image file");
  std::vector<uint8_t> image;
  if (!readFile(args[0], image)) {
    std::fprintf(stderr, "ota-image-tool: cannot read %s\n", args[0].c_str());
    return kFailed;
  }
  matter::ota::OTAImageHeader header;
  // Only a header that cannot be parsed is a failure here. A digest that does not match is printed
  // as INVALID and the exit status stays 0, so scripts must read the output to tell the two apart.
  if (matter::Error e = matter::ota::parseOTAImageHeader(image, header); !e.ok()) {
    std::fprintf(stderr, "ota-image-tool: %s: not an OTA image (%s)\n", args[0].c_str(), e.text().c_str());
    return kFailed;
  }
  std::printf("vendorId: 0x%04X\nproductId: 0x%04X\nsoftwareVersion: %u\nsoftwareVersionString: %s\n"
              "payloadSize: %llu\ndigest: %s\n",
              header.vendorId, header.productId, header.softwareVersion, header.softwareVersionString.c_str(),
              static_cast<unsigned long long>(header.payloadSize),
              matter::ota::verifyOTAImage(image) ? "valid" : "INVALID");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage("no command");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h") return help();
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "create") return create(args);
  if (command == "show") return show(args);
  return usage(("unknown command " + command).c_str());
}

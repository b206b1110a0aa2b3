// matter-sim-fixture [--trust-store DIR] [--cd-signer FILE] <output.json> <attribute count>: writes a fixture of one
// attested, commissionable device "lamp" (PIN 20202021, discriminator 3840, on the network at
// fd00::10 on lo) that acts as a light: attributes 1/6/i, attribute 0 being OnOff (false) and the
// others holding the unsigned value i % 256, the commands On, Off and Toggle on 1/6 switching
// OnOff, an OTA requestor on endpoint 0 (software version 1), a 1 s maximum subscription interval
// and check-in support. With --trust-store it also writes the PAA the device's attestation chains
// to as DIR/paa.der (DIR is made when missing), so a trust store loaded from DIR attests the
// device; with --cd-signer the DER certificate of the signer of the device's certification
// declaration, which a daemon trusts when NORVO_MATTER_CD_TEST_SIGNER names the file and the CD
// test key is enabled (the stand-in makes its signer keys anew in each process). Prints the
// device's manual pairing code. For tests and trials of the daemon over the simulated network.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/matter/credentials/CertificationDeclaration.h"
#include "platform/matter/credentials/TestAttestationTrustStore.h"
#include "platform/matter/setup/SetupPayload.h"
#include "platform/matter/testing/DeviceAttestationMaterial.h"

namespace {

constexpr uint32_t kPin = 20202021;
constexpr uint16_t kDiscriminator = 3840;
constexpr int kMaxAttributes = 65536;
constexpr const char* kUsage =
    "usage: matter-sim-fixture [--trust-store DIR] [--cd-signer FILE] <output.json> <attribute count>\n";

struct Arguments {
  std::string output;
  int attributes = 0;
  std::optional<std::string> trustStore;
  std::optional<std::string> cdSigner;
};

std::string attributeList(int attributes) {
  std::string list;
  for (int i = 0; i < attributes; ++i) {
    const std::string tlv = i == 0 ? "08" : "04" + matter::testing::hexText({static_cast<uint8_t>(i)});
    list += std::string(i ? "," : "") + R"({"endpoint": 1, "cluster": 6, "attribute": )" + std::to_string(i) +
            R"(, "tlv": ")" + tlv + R"("})";
  }
  return list;
}

std::string fixture(int attributes) {
  return R"({"devices": [{"name": "lamp", "setupPin": )" + std::to_string(kPin) + R"(, "discriminator": )" +
         std::to_string(kDiscriminator) +
         R"(, "vendorId": 65521, "productId": 32769, "transport": "on-network", "addresses": ["fd00::10"],)"
         R"( "port": 5540, "interface": "lo", "maxInterval": 1,)"
         R"( "icd": {"lit": true, "checkInProtocol": true, "counter": 100},)"
         R"( "otaRequestor": {"endpoint": 0, "softwareVersion": 1},)"
         R"( "commands": [{"endpoint": 1, "cluster": 6, "command": 0, "switches": "off"},)"
         R"( {"endpoint": 1, "cluster": 6, "command": 1, "switches": "on"},)"
         R"( {"endpoint": 1, "cluster": 6, "command": 2, "switches": "toggle"}],)"
         R"( "attributes": [)" +
         attributeList(attributes) + R"(], "attestation": )" +
         matter::testing::attestationJson(matter::testing::makeDeviceAttestation(true)) + "}]}";
}

void writeBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Writes the test PAA (the root of every chain makeDeviceAttestation(true) makes) as DIR/paa.der.
void writeTrustAnchor(const std::string& folder) {
  std::filesystem::create_directories(folder);
  writeBytes(std::filesystem::path(folder) / "paa.der",
             matter::credentials::getTestAttestationTrustStore().paaCertificate());
}

int usageError(const std::string& why) {
  std::fprintf(stderr, "matter-sim-fixture: %s\n%s", why.c_str(), kUsage);
  return 2;
}

// The arguments, or the usage error's text in `why`.
std::optional<Arguments> parse(int argc, char** argv, std::string& why) {
  Arguments args;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--trust-store") {
      if (i + 1 >= argc) return why = "--trust-store needs a folder", std::nullopt;
      args.trustStore = argv[++i];
    } else if (arg == "--cd-signer") {
      if (i + 1 >= argc) return why = "--cd-signer needs a file", std::nullopt;
      args.cdSigner = argv[++i];
    } else if (arg.starts_with("-") && arg != "-") {
      return why = "unknown option " + arg, std::nullopt;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) return why = "needs an output file and an attribute count", std::nullopt;
  args.output = positional[0];
  const std::string& count = positional[1];
  char* end = nullptr;
  const long n = std::strtol(count.c_str(), &end, 10);
  if (count.empty() || *end != '\0' || n < 0 || n > kMaxAttributes) {
    return why = "the attribute count must be 0 to " + std::to_string(kMaxAttributes) + ", not " + count, std::nullopt;
  }
  args.attributes = static_cast<int>(n);
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf("%sWrites a simulated device network fixture of one light, \"lamp\", and prints its manual "
                "pairing code.\n  --trust-store DIR  also write the PAA its attestation chains to as DIR/paa.der\n"
                "  --cd-signer FILE   also write the certificate of its certification declaration's signer\n",
                kUsage);
    return 0;
  }
  std::string why;
  const std::optional<Arguments> args = parse(argc, argv, why);
  if (!args) return usageError(why);
  try {
    std::ofstream out(args->output);
    out << fixture(args->attributes);
    if (!out.flush()) throw std::runtime_error("cannot write " + args->output);
    if (args->trustStore) writeTrustAnchor(*args->trustStore);
    if (args->cdSigner) writeBytes(*args->cdSigner, matter::credentials::getCertificationDeclarationSigner().certificate);
    matter::setup::SetupPayload payload;
    payload.discriminator = kDiscriminator;
    payload.setUpPINCode = kPin;
    std::string code;
    if (!matter::setup::generateManualCode(payload, code).ok()) throw std::runtime_error("no manual code");
    std::printf("%s\n", code.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "matter-sim-fixture: %s\n", e.what());
    return 1;
  }
}

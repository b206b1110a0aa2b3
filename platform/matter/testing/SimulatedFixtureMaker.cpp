// matter-sim-fixture <output.json> <attribute count>: writes a fixture of one attested,
// commissionable device "lamp" (PIN 20202021, discriminator 3840, on the network at fd00::10 on
// lo) with that many attributes 1/6/i holding the unsigned value i % 256, a 1 s maximum
// subscription interval and check-in support; prints the device's manual pairing code. For tests
// that run the daemon over the simulated network.

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "platform/matter/setup/SetupPayload.h"
#include "platform/matter/testing/DeviceAttestationMaterial.h"

namespace {

constexpr uint32_t kPin = 20202021;
constexpr uint16_t kDiscriminator = 3840;

std::string fixture(int attributes) {
  std::string list;
  for (int i = 0; i < attributes; ++i) {
    list += std::string(i ? "," : "") + R"({"endpoint": 1, "cluster": 6, "attribute": )" + std::to_string(i) +
            R"(, "tlv": "04)" + matter::testing::hexText({static_cast<uint8_t>(i)}) + R"("})";
  }
  return R"({"devices": [{"name": "lamp", "setupPin": )" + std::to_string(kPin) + R"(, "discriminator": )" +
         std::to_string(kDiscriminator) +
         R"(, "vendorId": 65521, "productId": 32769, "transport": "on-network", "addresses": ["fd00::10"],)"
         R"( "port": 5540, "interface": "lo", "maxInterval": 1,)"
         R"( "icd": {"lit": true, "checkInProtocol": true, "counter": 100}, "attributes": [)" +
         list + R"(], "attestation": )" +
         matter::testing::attestationJson(matter::testing::makeDeviceAttestation(true)) + "}]}";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <output.json> <attribute count>\n", argv[0]);
    return 2;
  }
  try {
    std::ofstream(argv[1]) << fixture(std::stoi(argv[2]));
    matter::setup::SetupPayload payload;
    payload.discriminator = kDiscriminator;
    payload.setUpPINCode = kPin;
    std::string code;
    if (!matter::setup::generateManualCode(payload, code).ok()) throw std::runtime_error("no manual code");
    std::printf("%s\n", code.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}

#pragma once
// Attestation material a test makes for a simulated device: a PAI under the built-in test PAA
// (or under a stranger's root), a DAC under it for vendor 0xFFF1 product 0x8001, and an official
// certification declaration for that product from the stand-in's trusted signer. For tests only.

#include <cstdint>
#include <string>
#include <vector>

namespace matter::testing {

struct DeviceAttestationMaterial {
  std::vector<uint8_t> dac, pai, dacKey, declaration;
};

// New material each call; `trusted` false chains the PAI to a root no trust store holds. Throws
// std::runtime_error when a step fails.
DeviceAttestationMaterial makeDeviceAttestation(bool trusted);

// The fixture's "attestation" member for `material`: {"dac", "pai", "dacKey",
// "certificationDeclaration"} in hex.
std::string attestationJson(const DeviceAttestationMaterial& material);

// Lower-case hex of `bytes`.
std::string hexText(const std::vector<uint8_t>& bytes);

}  // namespace matter::testing

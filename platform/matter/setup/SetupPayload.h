#pragma once

// The onboarding payload a device prints as a QR code or a manual pairing code, and the codecs
// between the payload and both texts. Pure functions over their arguments; safe on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/matter/core/Error.h"

namespace matter::setup {

// How a device expects to be put into commissioning mode.
enum class CommissioningFlow : uint8_t { kStandard = 0, kUserActionRequired = 1, kCustom = 2 };

// Discovery capability bits of a QR payload.
enum RendezvousBits : uint8_t { kSoftAP = 1 << 0, kBle = 1 << 1, kOnNetwork = 1 << 2, kWiFiPaf = 1 << 3 };

struct SetupPayload {
  uint8_t version = 0;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  CommissioningFlow commissioningFlow = CommissioningFlow::kStandard;
  // RendezvousBits; absent in a manual code.
  std::optional<uint8_t> rendezvousInformation;
  // 12 bits, or only its upper 4 bits when shortDiscriminator is set (manual codes).
  uint16_t discriminator = 0;
  bool shortDiscriminator = false;
  uint32_t setUpPINCode = 0;
  // Bytes after the fixed 88 bits of a QR payload (TLV extension data), kept as they came.
  std::vector<uint8_t> optionalData;

  friend bool operator==(const SetupPayload&, const SetupPayload&) = default;
};

inline constexpr std::string_view kQRCodePrefix = "MT:";
inline constexpr uint32_t kMaxSetUpPINCode = 99999998;

// True for a PIN a device may use: 1..99999998 and none of the trivial values (all one digit
// repeated, 12345678, 87654321).
bool isValidSetUpPINCode(uint32_t pin);

// Parses "MT:" followed by base-38 text. kInvalidArgument for a missing prefix, a character
// outside the alphabet, a length that is no base-38 length, a chunk out of range, fewer than 11
// bytes, a version other than 0, the reserved flow 3, a discriminator of more than 12 bits or an
// invalid PIN. `out` is written only on success.
Error parseQRCode(std::string_view text, SetupPayload& out);
// The "MT:" text of `payload` (optional data included when `withOptionalData`).
// kInvalidArgument for a short discriminator, a field out of range or an invalid PIN.
Error generateQRCode(const SetupPayload& payload, std::string& out, bool withOptionalData = false);

// Parses an 11- or 21-digit manual pairing code (digits only; spaces and dashes are not taken).
// kInvalidArgument for another length, a non-digit, a wrong check digit, a first digit above 7,
// a length that does not match the code's vendor-and-product flag, or an invalid PIN. The result
// has a short discriminator; a 21-digit code has the custom flow and its vendor and product ids.
Error parseManualCode(std::string_view text, SetupPayload& out);
// The manual code of `payload`: 21 digits for a non-standard flow, else 11. kInvalidArgument
// for an invalid PIN.
Error generateManualCode(const SetupPayload& payload, std::string& out);

}  // namespace matter::setup

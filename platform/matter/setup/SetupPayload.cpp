/*
 * Converts a SetupPayload to and from two texts: a packed bit field in base-38, and a decimal code
 * closed by a Verhoeff digit. The QR pair runs BitWriter and BitReader over the same widths in the
 * same order, so a change to one side must be made to the other. Both parsers fill a local payload
 * and hand it over after the last check. The manual form carries 4 of the 12 discriminator bits,
 * so the long one cannot be restored from it.
 */
#include "platform/matter/setup/SetupPayload.h"

#include <array>

#include "platform/matter/setup/Base38.h"
#include "platform/matter/setup/Verhoeff.h"

namespace matter::setup {
namespace {

using errors::kInvalidArgument;

// The fixed part of a QR payload: field widths in bit order, least significant bit first.
constexpr int kVersionBits = 3, kVendorBits = 16, kProductBits = 16, kFlowBits = 2, kRendezvousBits = 8,
              kDiscriminatorBits = 12, kPinBits = 27, kPaddingBits = 4;
constexpr size_t kFixedBytes =
    (kVersionBits + kVendorBits + kProductBits + kFlowBits + kRendezvousBits + kDiscriminatorBits + kPinBits +
     kPaddingBits) / 8;  // 11

// Packs fields back to back, lowest bit first, across byte borders. Bits are set but not cleared,
// which relies on the array starting at zero, and the widths put must add up to at most 88. After
// the 3 version bits, vendor bit 0 lands in bit 3 of byte 0.
class BitWriter {
 public:
  void put(uint64_t value, int bits) {
    for (int i = 0; i < bits; ++i, ++position_) {
      if ((value >> i) & 1) bytes_[position_ / 8] |= static_cast<uint8_t>(1u << (position_ % 8));
    }
  }
  const std::array<uint8_t, kFixedBytes>& bytes() const { return bytes_; }

 private:
  std::array<uint8_t, kFixedBytes> bytes_{};
  size_t position_ = 0;
};

// Mirror of BitWriter that continues where the last take() ended. It keeps a reference, so the
// vector must outlive it, and it does not check bounds.
class BitReader {
 public:
  explicit BitReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  uint64_t take(int bits) {
    uint64_t value = 0;
    for (int i = 0; i < bits; ++i, ++position_) {
      value |= uint64_t{(bytes_[position_ / 8] >> (position_ % 8)) & 1u} << i;
    }
    return value;
  }

 private:
  const std::vector<uint8_t>& bytes_;
  size_t position_ = 0;
};

bool allDigits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Expects digits only, and at most nine of them: a longer number could overflow 32 bits.
uint32_t number(std::string_view digits) {
  uint32_t value = 0;
  for (char c : digits) value = value * 10 + static_cast<uint32_t>(c - '0');
  return value;
}

// The value must not have more digits than `width`, or the unsigned subtraction wraps; 549 at
// width 5 gives "00549".
void appendPadded(std::string& out, uint32_t value, size_t width) {
  std::string digits = std::to_string(value);
  out.append(width - digits.size(), '0');
  out += digits;
}

// The upper 4 bits of a long discriminator, or the short one as it is.
uint8_t shortDiscriminatorOf(const SetupPayload& payload) {
  return static_cast<uint8_t>(payload.shortDiscriminator ? payload.discriminator & 0xF : payload.discriminator >> 8);
}

}  // namespace

bool isValidSetUpPINCode(uint32_t pin) {
  if (pin == 0 || pin > kMaxSetUpPINCode || pin == 12345678 || pin == 87654321) return false;
  for (uint32_t digit = 1; digit <= 9; ++digit) {
    if (pin == digit * 11111111) return false;
  }
  return true;
}

Error parseQRCode(std::string_view text, SetupPayload& out) {
  if (!text.starts_with(kQRCodePrefix)) return Error(kInvalidArgument);
  auto bytes = base38Decode(text.substr(kQRCodePrefix.size()));
  // The size is settled here because BitReader will index all 11 bytes unchecked.
  if (!bytes || bytes->size() < kFixedBytes) return Error(kInvalidArgument);
  BitReader in(*bytes);
  SetupPayload payload;
  payload.version = static_cast<uint8_t>(in.take(kVersionBits));
  payload.vendorId = static_cast<uint16_t>(in.take(kVendorBits));
  payload.productId = static_cast<uint16_t>(in.take(kProductBits));
  const auto flow = static_cast<uint8_t>(in.take(kFlowBits));
  payload.rendezvousInformation = static_cast<uint8_t>(in.take(kRendezvousBits));
  payload.discriminator = static_cast<uint16_t>(in.take(kDiscriminatorBits));
  payload.setUpPINCode = static_cast<uint32_t>(in.take(kPinBits));
  // Two flow bits can hold 3 and 27 PIN bits reach 134217727, so both need a range check after
  // extraction.
  if (payload.version != 0 || flow > 2 || !isValidSetUpPINCode(payload.setUpPINCode)) return Error(kInvalidArgument);
  payload.commissioningFlow = static_cast<CommissioningFlow>(flow);
  payload.optionalData.assign(bytes->begin() + kFixedBytes, bytes->end());
  out = std::move(payload);
  return Error();
}

Error generateQRCode(const SetupPayload& payload, std::string& out, bool withOptionalData) {
  // put() silently drops bits above a field's width, so oversized values are refused before
  // packing.
  if (payload.shortDiscriminator || payload.discriminator > 0xFFF || payload.version > 7 ||
      static_cast<uint8_t>(payload.commissioningFlow) > 2 || !isValidSetUpPINCode(payload.setUpPINCode)) {
    return Error(kInvalidArgument);
  }
  BitWriter bits;
  bits.put(payload.version, kVersionBits);
  bits.put(payload.vendorId, kVendorBits);
  bits.put(payload.productId, kProductBits);
  bits.put(static_cast<uint8_t>(payload.commissioningFlow), kFlowBits);
  // An absent value is written as 0, so parsing the text again yields a present 0.
  bits.put(payload.rendezvousInformation.value_or(0), kRendezvousBits);
  bits.put(payload.discriminator, kDiscriminatorBits);
  bits.put(payload.setUpPINCode, kPinBits);
  bits.put(0, kPaddingBits);
  std::vector<uint8_t> bytes(bits.bytes().begin(), bits.bytes().end());
  if (withOptionalData) bytes.insert(bytes.end(), payload.optionalData.begin(), payload.optionalData.end());
  out = std::string(kQRCodePrefix) + base38Encode(bytes);
  return Error();
}

// Digits: [1] flag and discriminator bits, [5] discriminator bits and PIN low 14 bits, [4] PIN
// high 13 bits, then in the long form [5] vendor id and [5] product id, and the check digit.
Error parseManualCode(std::string_view text, SetupPayload& out) {
  if ((text.size() != 11 && text.size() != 21) || !allDigits(text) || !verhoeffValidate(text)) {
    return Error(kInvalidArgument);
  }
  const uint32_t first = number(text.substr(0, 1));
  if (first > 7) return Error(kInvalidArgument);
  // Bit 2 of the first digit is the flag; bits 0 and 1 are the top discriminator bits.
  const bool vendorAndProduct = (first >> 2) != 0;
  if (vendorAndProduct != (text.size() == 21)) return Error(kInvalidArgument);
  const uint32_t second = number(text.substr(1, 5));
  const uint32_t third = number(text.substr(6, 4));
  // Five digits can spell 99999 and four 9999, more than the 16 and 13 bits packed into them.
  if (second > 0xFFFF || third > 0x1FFF) return Error(kInvalidArgument);
  SetupPayload payload;
  // For "34970112332" the parts are 3, 49701 and 1233: the discriminator is (3 << 2) | 3 = 15 and
  // the PIN is (1233 << 14) | 549 = 20202021.
  payload.discriminator = static_cast<uint16_t>(((first & 0x3) << 2) | (second >> 14));
  payload.shortDiscriminator = true;
  payload.setUpPINCode = (third << 14) | (second & 0x3FFF);
  if (!isValidSetUpPINCode(payload.setUpPINCode)) return Error(kInvalidArgument);
  if (vendorAndProduct) {
    const uint32_t vendor = number(text.substr(10, 5));
    const uint32_t product = number(text.substr(15, 5));
    if (vendor > 0xFFFF || product > 0xFFFF) return Error(kInvalidArgument);
    payload.vendorId = static_cast<uint16_t>(vendor);
    payload.productId = static_cast<uint16_t>(product);
    // The flag does not tell which non-standard flow was meant, so kUserActionRequired also comes
    // back as kCustom.
    payload.commissioningFlow = CommissioningFlow::kCustom;
  }
  out = std::move(payload);
  return Error();
}

Error generateManualCode(const SetupPayload& payload, std::string& out) {
  if (!isValidSetUpPINCode(payload.setUpPINCode)) return Error(kInvalidArgument);
  const bool vendorAndProduct = payload.commissioningFlow != CommissioningFlow::kStandard;
  const uint8_t discriminator = shortDiscriminatorOf(payload);
  std::string digits;
  appendPadded(digits, (vendorAndProduct ? 4u : 0u) | (discriminator >> 2u), 1);
  appendPadded(digits, ((discriminator & 0x3u) << 14) | (payload.setUpPINCode & 0x3FFFu), 5);
  appendPadded(digits, payload.setUpPINCode >> 14, 4);
  if (vendorAndProduct) {
    appendPadded(digits, payload.vendorId, 5);
    appendPadded(digits, payload.productId, 5);
  }
  // The text so far is all decimal, so the optional holds a value. The digit covers everything
  // before it and must be added last.
  digits.push_back(*verhoeffCheckDigit(digits));
  out = std::move(digits);
  return Error();
}

}  // namespace matter::setup

/*
 * Checks how device setup data turns into its two text forms, the QR text and the digit-only
 * manual code, and back, along with the Base-38 and check-digit helpers. The tests go from one
 * known payload through round trips to refused input. The manual code carries less than the QR
 * text: only the top four bits of the discriminator return, and vendor and product ids only in the
 * 21-digit form. Comparisons after a manual round trip therefore look at single fields instead of
 * the whole payload.
 */
#include <gtest/gtest.h>

#include "platform/matter/setup/Base38.h"
#include "platform/matter/setup/SetupPayload.h"
#include "platform/matter/setup/Verhoeff.h"

namespace matter::setup {
namespace {

SetupPayload knownPayload() {
  SetupPayload p;
  p.vendorId = 0xFFF1;
  p.productId = 0x8001;
  p.rendezvousInformation = kBle;
  p.discriminator = 3840;
  p.setUpPINCode = 20202021;
  return p;
}

TEST(SetupPayload, KnownVectorDecodesAndEncodesBothWays) {
  SetupPayload parsed;
  // The 19 characters after the prefix are three chunks of 5 (3 bytes each) and one of 4 (2
  // bytes), which gives 11 bytes.
  ASSERT_TRUE(parseQRCode("MT:-24J0AFN00KA0648G00", parsed).ok());
  EXPECT_EQ(parsed.vendorId, 0xFFF1);
  EXPECT_EQ(parsed.productId, 0x8001);
  EXPECT_EQ(parsed.discriminator, 3840);
  EXPECT_EQ(parsed.setUpPINCode, 20202021u);
  EXPECT_EQ(parsed.commissioningFlow, CommissioningFlow::kStandard);
  EXPECT_TRUE(parsed.optionalData.empty());

  std::string qr;
  ASSERT_TRUE(generateQRCode(parsed, qr).ok());
  EXPECT_EQ(qr, "MT:-24J0AFN00KA0648G00");

  std::string manual;
  ASSERT_TRUE(generateManualCode(parsed, manual).ok());
  // Reads as 3, 49701, 1233, 2. With discriminator 3840, 3840 >> 10 is 3; its next two bits and
  // the low 14 bits of the PIN give 49152 + 549 = 49701; 20202021 >> 14 is 1233; the last digit is
  // the check digit.
  EXPECT_EQ(manual, "34970112332");
  SetupPayload fromManual;
  ASSERT_TRUE(parseManualCode(manual, fromManual).ok());
  EXPECT_EQ(fromManual.setUpPINCode, 20202021u);
  EXPECT_TRUE(fromManual.shortDiscriminator);
  // 3840 is 0xF00, so the short discriminator is 15.
  EXPECT_EQ(fromManual.discriminator, 3840 >> 8);
}

TEST(SetupPayload, RoundTripsEveryFlowAndLongManualCodes) {
  for (auto flow : {CommissioningFlow::kStandard, CommissioningFlow::kUserActionRequired, CommissioningFlow::kCustom}) {
    SCOPED_TRACE(static_cast<int>(flow));
    SetupPayload p = knownPayload();
    p.commissioningFlow = flow;
    // Three different hex digits show which part survives: the QR text returns all of 0xABC, the
    // manual code only 0xA.
    p.discriminator = 0xABC;
    // The largest PIN accepted, since 99999999 is among the refused ones below.
    p.setUpPINCode = 99999998;
    p.optionalData = {0x15, 0x18};
    std::string qr;
    ASSERT_TRUE(generateQRCode(p, qr, /*withOptionalData=*/true).ok());
    SetupPayload back;
    ASSERT_TRUE(parseQRCode(qr, back).ok());
    EXPECT_EQ(back, p);

    std::string manual;
    ASSERT_TRUE(generateManualCode(p, manual).ok());
    // Ten digits and a check digit make 11; the other flows add five digits each for vendor and
    // product id, making 21.
    EXPECT_EQ(manual.size(), flow == CommissioningFlow::kStandard ? 11u : 21u);
    SetupPayload fromManual;
    ASSERT_TRUE(parseManualCode(manual, fromManual).ok());
    EXPECT_EQ(fromManual.setUpPINCode, p.setUpPINCode);
    EXPECT_EQ(fromManual.discriminator, 0xA);
    if (flow != CommissioningFlow::kStandard) {
      EXPECT_EQ(fromManual.vendorId, 0xFFF1);
      EXPECT_EQ(fromManual.productId, 0x8001);
    }
  }
}

TEST(SetupPayload, RefusesMalformedText) {
  const char* badQr[] = {
      "-24J0AFN00KA0648G00",      // no prefix
      "MT:",                      // nothing after it
      "MT:-24J0AFN00KA0648G0",    // a chunk of 3 characters
      "MT:-24J0AFN00KA0648G0a",   // lower case is outside the alphabet
      "MT:-24J0AFN00KA06",        // fewer than 11 bytes
      "MT:.....AFN00KA0648G00",   // a 5-character chunk above 24 bits
  };
  for (const char* text : badQr) {
    SCOPED_TRACE(text);
    SetupPayload out;
    // A marker value: a parser that wrote its fields before finding the error would overwrite it.
    out.vendorId = 7;
    EXPECT_EQ(parseQRCode(text, out).code(), errors::kInvalidArgument);
    EXPECT_EQ(out.vendorId, 7) << "left unchanged";
  }
  const char* badManual[] = {
      "34970112333",            // wrong check digit
      "3497011233",             // 10 digits
      "3497-112332",            // a dash
      "34970112332000000000",   // 20 digits
      "749701123320000000000",  // 21 digits whose flag says 11 (check digit aside)
  };
  for (const char* text : badManual) {
    SCOPED_TRACE(text);
    SetupPayload out;
    EXPECT_EQ(parseManualCode(text, out).code(), errors::kInvalidArgument);
  }
  // An 11-digit code whose flag claims vendor and product ids, with a valid check digit.
  std::string flagged = "7497011233";
  flagged.push_back(*verhoeffCheckDigit(flagged));
  SetupPayload out;
  EXPECT_FALSE(parseManualCode(flagged, out).ok());
}

TEST(SetupPayload, RefusesTrivialPinsBothWays) {
  // Besides repeated and sequential digits, the list holds both edges: 0, and 100000000, which
  // needs nine digits.
  for (uint32_t pin : {0u, 11111111u, 12345678u, 87654321u, 99999999u, 100000000u}) {
    SCOPED_TRACE(pin);
    SetupPayload p = knownPayload();
    p.setUpPINCode = pin;
    std::string text;
    EXPECT_FALSE(generateQRCode(p, text).ok());
    EXPECT_FALSE(generateManualCode(p, text).ok());
  }
}

TEST(Verhoeff, CatchesSingleDigitErrorsAndSwaps) {
  const std::string code = "34970112332";
  EXPECT_TRUE(verhoeffValidate(code));
  for (size_t i = 0; i < code.size(); ++i) {
    std::string changed = code;
    // Adding 3 modulo 10 always gives a different digit, for example 4 becomes 7 and 9 becomes 2.
    changed[i] = static_cast<char>('0' + (code[i] - '0' + 3) % 10);
    EXPECT_FALSE(verhoeffValidate(changed)) << changed;
    // Swapping equal neighbours, such as the 11 and 33 in this code, changes nothing and would
    // still validate, so those pairs are skipped.
    if (i + 1 < code.size() && code[i] != code[i + 1]) {
      std::string swapped = code;
      std::swap(swapped[i], swapped[i + 1]);
      EXPECT_FALSE(verhoeffValidate(swapped)) << swapped;
    }
  }
}

TEST(Base38, ChunksOfOneTwoAndThreeBytesRoundTrip) {
  const std::vector<uint8_t> bytes = {0x00, 0xFF, 0x10, 0x20, 0x30, 0xFE, 0x01};
  // Lengths 0 to 7 cover empty input and each possible last chunk; 7 bytes, for example, split
  // into 3 + 3 + 1.
  for (size_t n = 0; n <= bytes.size(); ++n) {
    std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(n));
    EXPECT_EQ(base38Decode(base38Encode(prefix)), prefix) << n;
  }
}

}  // namespace
}  // namespace matter::setup

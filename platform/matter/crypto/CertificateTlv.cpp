/*
 * Converts certificates between the Matter TLV form and DER X.509, in both directions.
 * convertMatterTlvToX509 reads the fields in a fixed order, turning names and extensions into DER
 * as it goes, then assembles the signed part and adds the signature. convertX509ToMatterTlv lets
 * OpenSSL parse the DER, writes the TLV through toTlv, and then runs the first conversion on the
 * result to compare it with the input. The signature is carried over and not verified, so it stays
 * valid only if the rebuilt signed part matches byte for byte. Both directions share the tag
 * numbers and tables below, and a change to them affects both.
 */
#include "platform/matter/crypto/CertificateTlv.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/matter/core/Tlv.h"
#include "platform/matter/crypto/MatterCertificates.h"
#include "platform/matter/crypto/OpenSslPointers.h"

namespace matter::crypto {
namespace {

using tlv::contextTag;
using tlv::ElementType;
using Bytes = std::vector<uint8_t>;

using X509Ptr = OpenSslPtr<X509, X509_free>;
using ObjectPtr = OpenSslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;

// Context tags of the certificate structure.
enum CertificateTag : uint8_t {
  // toTlv writes the fields in this ascending order and convertMatterTlvToX509 accepts them in no
  // other.
  kSerialNumber = 1,
  kSignatureAlgorithm = 2,
  kIssuer = 3,
  kNotBefore = 4,
  kNotAfter = 5,
  kSubject = 6,
  kPublicKeyAlgorithm = 7,
  kEllipticCurve = 8,
  kPublicKey = 9,
  kExtensions = 10,
  kSignature = 11,
};
// Context tags of the extensions list.
enum ExtensionTag : uint8_t {
  // Unlike the certificate's own fields, extensions may come in any order, and both directions
  // keep the order they find.
  kBasicConstraints = 1,
  kKeyUsage = 2,
  kExtendedKeyUsage = 3,
  kSubjectKeyId = 4,
  kAuthorityKeyId = 5,
  // Holds a complete DER Extension, for extension types that have no tag of their own here.
  kFutureExtension = 6,
};
// These three numbers stand for the only algorithms handled; the DER side writes the matching
// object identifiers as constants.
constexpr uint64_t kEcdsaWithSha256 = 1;
constexpr uint64_t kEcPublicKey = 1;
constexpr uint64_t kPrime256v1 = 1;
constexpr uint8_t kPrintableStringFlag = 0x80;  // on a name tag: the value is a PrintableString
constexpr size_t kSignatureLength = 64;         // r || s
// "No well-defined expiration" in DER; 0 in the TLV form.
constexpr const char* kNoExpiration = "99991231235959Z";

// DER tags written here.
constexpr uint8_t kDerBoolean = 0x01;
constexpr uint8_t kDerInteger = 0x02;
constexpr uint8_t kDerBitString = 0x03;
constexpr uint8_t kDerOctetString = 0x04;
constexpr uint8_t kDerUtf8String = 0x0C;
constexpr uint8_t kDerPrintableString = 0x13;
constexpr uint8_t kDerIa5String = 0x16;
constexpr uint8_t kDerUtcTime = 0x17;
constexpr uint8_t kDerGeneralizedTime = 0x18;
// SEQUENCE and SET carry the constructed bit 0x20: 0x10 | 0x20 is 0x30, and 0x11 | 0x20 is 0x31.
constexpr uint8_t kDerSequence = 0x30;
constexpr uint8_t kDerSet = 0x31;

// Decides how a name value looks on each side. kString is text in both forms, as a UTF8String or
// PrintableString in DER; kDomainComponent is text that DER holds as an IA5String. kHex64 and
// kHex32 are integers in TLV and exactly 16 or 8 uppercase hex digits in a DER UTF8String.
enum class ValueKind { kString, kDomainComponent, kHex64, kHex32 };
struct NameAttribute {
  // Has to stay below 0x80, because that bit of the tag is kPrintableStringFlag.
  uint8_t tag;
  const char* oid;
  ValueKind kind;
};
// Searched by tag in one direction and by OID in the other, so both columns must be free of
// duplicates: a lookup returns the first match.
constexpr NameAttribute kNameAttributes[] = {
    {1, "2.5.4.3", ValueKind::kString},    // common name
    {2, "2.5.4.4", ValueKind::kString},    // surname
    {3, "2.5.4.5", ValueKind::kString},    // serial number
    {4, "2.5.4.6", ValueKind::kString},    // country
    {5, "2.5.4.7", ValueKind::kString},    // locality
    {6, "2.5.4.8", ValueKind::kString},    // state or province
    {7, "2.5.4.10", ValueKind::kString},   // organisation
    {8, "2.5.4.11", ValueKind::kString},   // organisational unit
    {9, "2.5.4.12", ValueKind::kString},   // title
    {10, "2.5.4.41", ValueKind::kString},  // name
    {11, "2.5.4.42", ValueKind::kString},  // given name
    {12, "2.5.4.43", ValueKind::kString},  // initials
    {13, "2.5.4.44", ValueKind::kString},  // generation qualifier
    {14, "2.5.4.46", ValueKind::kString},  // DN qualifier
    {15, "2.5.4.65", ValueKind::kString},  // pseudonym
    {16, "0.9.2342.19200300.100.1.25", ValueKind::kDomainComponent},
    {17, "1.3.6.1.4.1.37244.1.1", ValueKind::kHex64},  // node id
    {18, "1.3.6.1.4.1.37244.1.2", ValueKind::kHex64},  // firmware signing id
    {19, "1.3.6.1.4.1.37244.1.3", ValueKind::kHex64},  // ICAC id
    {20, "1.3.6.1.4.1.37244.1.4", ValueKind::kHex64},  // RCAC id
    {21, "1.3.6.1.4.1.37244.1.5", ValueKind::kHex64},  // fabric id
    {22, "1.3.6.1.4.1.37244.1.6", ValueKind::kHex32},  // CASE authenticated tag
};
// Extended key purposes by their TLV number (index + 1).
constexpr int kKeyPurposes[] = {NID_server_auth, NID_client_auth, NID_code_sign, NID_email_protect, NID_time_stamp,
                                NID_OCSP_sign};

// Points into the static table, or is null for an OID it does not list; callers turn null into
// unsupported().
const NameAttribute* attributeByOid(std::string_view oid) {
  for (const auto& attribute : kNameAttributes) {
    if (oid == attribute.oid) return &attribute;
  }
  return nullptr;
}

const NameAttribute* attributeByTag(uint8_t tag) {
  for (const auto& attribute : kNameAttributes) {
    if (tag == attribute.tag) return &attribute;
  }
  return nullptr;
}

// DER writing ------------------------------------------------------------------------------------

void append(Bytes& out, std::span<const uint8_t> more) { out.insert(out.end(), more.begin(), more.end()); }

// Wraps `content` in one DER element: tag, shortest length form, then the bytes. Nested structures
// are built from the inside out by passing one result as the content of the next.
Bytes der(uint8_t tag, std::span<const uint8_t> content) {
  Bytes out{tag};
  const size_t length = content.size();
  if (length < 0x80) {
    out.push_back(static_cast<uint8_t>(length));
  } else {
    // Long form: the first byte holds 0x80 plus the number of length bytes, which follow with the
    // highest first. 300 bytes is 0x012C, so the width is 2 and the length is written 82 01 2C.
    int width = 0;
    for (size_t rest = length; rest != 0; rest >>= 8) ++width;
    out.push_back(static_cast<uint8_t>(0x80 | width));
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(length >> (8 * i)));
  }
  append(out, content);
  return out;
}

Bytes derText(uint8_t tag, std::string_view text) {
  return der(tag, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// A non-negative INTEGER from big-endian magnitude bytes.
Bytes derUnsigned(std::span<const uint8_t> magnitude) {
  while (magnitude.size() > 1 && magnitude[0] == 0) magnitude = magnitude.subspan(1);
  Bytes content;
  // A set top bit would make the INTEGER negative, so a zero byte goes in front: 8F is written as
  // 02 02 00 8F. Empty input becomes zero, 02 01 00.
  if (magnitude.empty() || (magnitude[0] & 0x80) != 0) content.push_back(0);
  append(content, magnitude);
  return der(kDerInteger, content);
}

// The DER element of a dotted OID, tag and length included. Empty when OpenSSL cannot convert the
// text.
Bytes derOid(const char* oid) {
  ObjectPtr object(OBJ_txt2obj(oid, 1));
  const int length = object ? i2d_ASN1_OBJECT(object.get(), nullptr) : 0;
  if (length <= 0) return {};
  Bytes out(static_cast<size_t>(length));
  // i2d_ASN1_OBJECT advances the pointer it is given, so it gets a copy and not the vector's own
  // pointer.
  unsigned char* cursor = out.data();
  i2d_ASN1_OBJECT(object.get(), &cursor);
  return out;
}

// Goes through the dotted text so that both overloads share one encoder.
Bytes derOid(int nid) {
  char text[80];
  OBJ_obj2txt(text, sizeof text, OBJ_nid2obj(nid), 1);
  return derOid(text);
}

// Holds the OID alone, with no parameters element. The certificate contains it twice, inside and
// outside the signed part, and the two must be equal.
Bytes ecdsaWithSha256AlgorithmId() { return der(kDerSequence, derOid(NID_ecdsa_with_SHA256)); }

// Zero has two meanings: as notAfter it stands for no expiration, while as notBefore it is the
// Matter epoch itself, written 000101000000Z. matterTime is the inverse.
Bytes derTime(uint32_t matterSeconds, bool isNotAfter) {
  if (isNotAfter && matterSeconds == 0) return derText(kDerGeneralizedTime, kNoExpiration);
  const time_t unixSeconds = static_cast<time_t>(matterSeconds + kMatterEpochOffsetSeconds);
  tm utc{};
  // gmtime_r fills the caller's struct, so concurrent conversions do not share a buffer.
  gmtime_r(&unixSeconds, &utc);
  const int year = utc.tm_year + 1900;
  char text[64];
  // Dates before 2050 are UTCTime, later ones GeneralizedTime, as X.509 requires.
  if (year < 2050) {
    // Two digits are enough here: Matter times start in 2000, and UTCTime years 00 to 49 are read
    // as 2000 to 2049.
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02dZ", year % 100, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                  utc.tm_min, utc.tm_sec);
    return derText(kDerUtcTime, text);
  }
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", year, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour,
                utc.tm_min, utc.tm_sec);
  return derText(kDerGeneralizedTime, text);
}

Bytes derExtension(int nid, bool critical, std::span<const uint8_t> value) {
  Bytes content = derOid(nid);
  // DER leaves out a field that has its default value, so a non-critical extension gets no BOOLEAN
  // at all.
  if (critical) append(content, Bytes{kDerBoolean, 0x01, 0xFF});
  append(content, der(kDerOctetString, value));
  return der(kDerSequence, content);
}

// The key-usage BIT STRING: bit i of `flags` is named bit i, trailing zero bits dropped.
Bytes derKeyUsage(uint16_t flags) {
  // The highest set bit fixes the length. For flags 0x0060 (bits 5 and 6) it is 6: one data byte,
  // 7 - 6 = 1 unused bit, and the data 0x04 | 0x02, which gives 03 02 01 06.
  int highest = -1;
  for (int bit = 0; bit < 16; ++bit) {
    if (flags & (1u << bit)) highest = bit;
  }
  if (highest < 0) return der(kDerBitString, Bytes{0x00});
  // One byte for the unused-bit count plus the data bytes; bit 8 is the first that needs a second
  // data byte.
  Bytes content(1 + static_cast<size_t>(highest / 8 + 1), 0);
  content[0] = static_cast<uint8_t>(7 - highest % 8);  // unused bits in the last byte
  for (int bit = 0; bit <= highest; ++bit) {
    // BIT STRING counts from the most significant bit, the reverse of `flags`: bit 0 becomes 0x80
    // and bit 8 becomes 0x80 of the second byte.
    if (flags & (1u << bit)) content[1 + bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
  }
  return der(kDerBitString, content);
}

// TLV to DER -------------------------------------------------------------------------------------

Error invalid() { return Error(errors::kInvalidArgument); }
// Used for content that can be read but has no counterpart handled here, such as an unknown name
// tag or key purpose; invalid() is for input that breaks the expected encoding.
Error unsupported() { return Error(errors::kUnsupportedCertFormat); }

// Reads the list the reader is positioned on into a DER Name.
Error readName(tlv::TLVReader& reader, Bytes& name) {
  // On success the reader has left the list and the next call to next() gives the field after it.
  // `name` is assigned only then.
  if (Error e = reader.enterContainer(); !e.ok()) return invalid();
  Bytes parts;
  Error step;
  while ((step = reader.next()).ok()) {
    const tlv::Tag tag = reader.getTag();
    if (tag.form != tlv::TagForm::kContext) return invalid();
    // The tag number carries the string type: 0x81 is attribute 1, the common name, as a
    // PrintableString, and 0x01 is the same attribute as a UTF8String.
    const bool printable = (tag.number & kPrintableStringFlag) != 0;
    const NameAttribute* attribute = attributeByTag(static_cast<uint8_t>(tag.number & ~kPrintableStringFlag));
    if (attribute == nullptr) return unsupported();
    Bytes value;
    if (attribute->kind == ValueKind::kHex64 || attribute->kind == ValueKind::kHex32) {
      uint64_t number = 0;
      // Identifiers are integers in TLV and a UTF8String in DER, so the PrintableString flag makes
      // no sense on them.
      if (printable || !reader.get(number).ok()) return invalid();
      // Room for 16 hex digits and the terminator.
      char text[17];
      if (attribute->kind == ValueKind::kHex32) {
        if (number > UINT32_MAX) return invalid();
        // Fixed width with leading zeros and capitals: 0x10002 becomes "00010002". writeName
        // accepts exactly this spelling.
        std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(number));
      } else {
        std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(number));
      }
      value = derText(kDerUtf8String, text);
    } else {
      std::string_view text;
      if (!reader.getString(text).ok()) return invalid();
      const bool dc = attribute->kind == ValueKind::kDomainComponent;
      // A domain component is an IA5String in DER, which leaves nothing for the flag to choose.
      if (dc && printable) return invalid();
      value = derText(dc ? kDerIa5String : printable ? kDerPrintableString : kDerUtf8String, text);
    }
    Bytes pair = derOid(attribute->oid);
    append(pair, value);
    // Each attribute gets a SET of its own, in list order. Names that group several attributes in
    // one SET cannot be expressed, and writeName refuses them.
    append(parts, der(kDerSet, der(kDerSequence, pair)));
  }
  // next() fails for malformed input as well as at the end of the list, so the code has to be
  // checked before the parts are used.
  if (step.code() != tlv::kEndOfTlv) return invalid();
  reader.exitContainer();
  name = der(kDerSequence, parts);
  return Error();
}

// Expects the CA flag first and an optional path length second. A CA with path length 1 gives 30
// 06 01 01 FF 02 01 01.
Error readBasicConstraints(tlv::TLVReader& reader, Bytes& value) {
  if (reader.getType() != ElementType::kStructure || !reader.enterContainer().ok()) return invalid();
  bool isCa = false;
  if (!reader.next(ElementType::kBoolean, contextTag(1)).ok() || !reader.get(isCa).ok()) return invalid();
  Bytes content;
  // FALSE is the DER default and is left out, so a non-CA certificate without a path length gives
  // an empty SEQUENCE.
  if (isCa) append(content, Bytes{kDerBoolean, 0x01, 0xFF});
  Error step = reader.next();
  if (step.ok()) {
    uint8_t pathLength = 0;
    if (reader.getTag() != contextTag(2) || !reader.get(pathLength).ok()) return invalid();
    append(content, derUnsigned(Bytes{pathLength}));
    // Steps past the path length, so that anything following it fails the end check below.
    step = reader.next();
  }
  if (step.code() != tlv::kEndOfTlv) return invalid();
  reader.exitContainer();
  value = der(kDerSequence, content);
  return Error();
}

Error readExtendedKeyUsage(tlv::TLVReader& reader, Bytes& value) {
  if (reader.getType() != ElementType::kArray || !reader.enterContainer().ok()) return invalid();
  Bytes purposes;
  Error step;
  while ((step = reader.next()).ok()) {
    uint8_t purpose = 0;
    if (!reader.get(purpose).ok()) return invalid();
    // Zero has to be refused as well, since the lookup uses `purpose - 1`: purpose 2 selects
    // client authentication at index 1.
    if (purpose < 1 || purpose > std::size(kKeyPurposes)) return unsupported();
    append(purposes, derOid(kKeyPurposes[purpose - 1]));
  }
  if (step.code() != tlv::kEndOfTlv) return invalid();
  reader.exitContainer();
  value = der(kDerSequence, purposes);
  return Error();
}

// Reads the extensions list into the DER [3] field (empty when the list is).
Error readExtensions(tlv::TLVReader& reader, Bytes& field) {
  if (!reader.enterContainer().ok()) return invalid();
  Bytes extensions;
  Error step;
  while ((step = reader.next()).ok()) {
    const tlv::Tag tag = reader.getTag();
    if (tag.form != tlv::TagForm::kContext) return invalid();
    Bytes value;
    std::span<const uint8_t> bytes;
    switch (tag.number) {
      case kBasicConstraints:
        if (Error e = readBasicConstraints(reader, value); !e.ok()) return e;
        // The TLV form has no place for the critical flag, so each known type gets a fixed one:
        // critical for basic constraints, key usage and extended key usage, not critical for the
        // two key identifiers.
        append(extensions, derExtension(NID_basic_constraints, true, value));
        break;
      case kKeyUsage: {
        uint16_t flags = 0;
        if (!reader.get(flags).ok()) return invalid();
        append(extensions, derExtension(NID_key_usage, true, derKeyUsage(flags)));
        break;
      }
      case kExtendedKeyUsage:
        if (Error e = readExtendedKeyUsage(reader, value); !e.ok()) return e;
        append(extensions, derExtension(NID_ext_key_usage, true, value));
        break;
      case kSubjectKeyId:
        if (!reader.getBytes(bytes).ok()) return invalid();
        // The identifier is itself an OCTET STRING, and derExtension puts it inside another one,
        // the extension's value.
        append(extensions, derExtension(NID_subject_key_identifier, false, der(kDerOctetString, bytes)));
        break;
      case kAuthorityKeyId:
        if (!reader.getBytes(bytes).ok()) return invalid();
        // 0x80 is the context tag [0] of the key identifier inside the authority key identifier
        // SEQUENCE.
        append(extensions, derExtension(NID_authority_key_identifier, false, der(kDerSequence, der(0x80, bytes))));
        break;
      case kFutureExtension: {
        if (!reader.getBytes(bytes).ok()) return invalid();
        const unsigned char* cursor = bytes.data();
        // Parsed only to make sure that the bytes are exactly one DER Extension; they are then
        // appended as they came, which keeps their own critical flag.
        OpenSslPtr<X509_EXTENSION, X509_EXTENSION_free> parsed(
            d2i_X509_EXTENSION(nullptr, &cursor, static_cast<long>(bytes.size())));
        if (!parsed || cursor != bytes.data() + bytes.size()) return invalid();
        append(extensions, bytes);
        break;
      }
      default:
        return unsupported();
    }
  }
  if (step.code() != tlv::kEndOfTlv) return invalid();
  reader.exitContainer();
  // 0xA3 is the explicit, constructed tag [3]. An empty list leaves `field` untouched, and the
  // caller's empty vector then adds nothing to the certificate.
  if (!extensions.empty()) field = der(0xA3, der(kDerSequence, extensions));
  return Error();
}

// Demands that the very next element has this tag and type, so a missing, repeated or misplaced
// field fails here.
Error readUnsigned(tlv::TLVReader& reader, uint8_t tag, uint32_t& value) {
  if (!reader.next(ElementType::kUnsignedInteger, contextTag(tag)).ok() || !reader.get(value).ok()) return invalid();
  return Error();
}

// `value` points into the reader's input and lives only as long as that does.
Error readBytes(tlv::TLVReader& reader, uint8_t tag, std::span<const uint8_t>& value) {
  if (!reader.next(ElementType::kByteString, contextTag(tag)).ok()) return invalid();
  return reader.getBytes(value);
}

// DER to TLV -------------------------------------------------------------------------------------

Error writeName(tlv::TLVWriter& writer, uint8_t tag, const X509_NAME* name) {
  if (!writer.startContainer(contextTag(tag), ElementType::kList).ok()) return invalid();
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    // OpenSSL numbers the SETs from 0, and attributes in the same SET share a number. With one
    // attribute in each, entry i is in set i; two in the first SET would give 0 and 0, and the
    // second entry is refused.
    if (X509_NAME_ENTRY_set(entry) != i) return unsupported();  // several attributes in one part
    char oid[80];
    OBJ_obj2txt(oid, sizeof oid, X509_NAME_ENTRY_get_object(entry), 1);
    const NameAttribute* attribute = attributeByOid(oid);
    if (attribute == nullptr) return unsupported();
    const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
    // A view of the certificate's own bytes, with an explicit length because ASN.1 strings may
    // contain zero bytes.
    const std::string_view text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                                static_cast<size_t>(ASN1_STRING_length(data)));
    const int type = ASN1_STRING_type(data);
    Error put;
    switch (attribute->kind) {
      case ValueKind::kHex64:
      case ValueKind::kHex32: {
        const size_t digits = attribute->kind == ValueKind::kHex64 ? 16 : 8;
        // Only the spelling that readName writes is accepted: the full width here, and capitals in
        // the loop below. Anything else would come back from the integer as different DER.
        if (type != V_ASN1_UTF8STRING || text.size() != digits) return unsupported();
        uint64_t number = 0;
        for (char c : text) {
          const int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
          if (digit < 0) return unsupported();
          // Each digit shifts the earlier ones up by four bits: "1A" gives 1, then 1 << 4 | 10 =
          // 26. Sixteen digits fill the 64 bits exactly.
          number = number << 4 | static_cast<uint64_t>(digit);
        }
        put = writer.putUnsigned(contextTag(attribute->tag), number);
        break;
      }
      case ValueKind::kDomainComponent:
        if (type != V_ASN1_IA5STRING) return unsupported();
        put = writer.putString(contextTag(attribute->tag), text);
        break;
      case ValueKind::kString:
        if (type != V_ASN1_UTF8STRING && type != V_ASN1_PRINTABLESTRING) return unsupported();
        // Records the string type in the tag, so that a common name held as a PrintableString is
        // written under 1 | 0x80 = 0x81 and can be restored.
        put = writer.putString(
            contextTag(static_cast<uint8_t>(attribute->tag | (type == V_ASN1_PRINTABLESTRING ? kPrintableStringFlag : 0))),
            text);
        break;
    }
    if (!put.ok()) return invalid();
  }
  return writer.endContainer().ok() ? Error() : invalid();
}

// Matter epoch seconds of a certificate time; 0 for "no expiration" when `isNotAfter`.
Error matterTime(const ASN1_TIME* time, bool isNotAfter, uint32_t& seconds) {
  tm utc{};
  if (ASN1_TIME_to_tm(time, &utc) != 1) return invalid();
  // The one date outside the 32-bit range that is accepted, 99991231235959Z, maps to 0; derTime
  // turns it back.
  if (isNotAfter && utc.tm_year + 1900 == 9999 && utc.tm_mon == 11 && utc.tm_mday == 31 && utc.tm_hour == 23 &&
      utc.tm_min == 59 && utc.tm_sec == 59) {
    seconds = 0;
    return Error();
  }
  // timegm reads the fields as UTC, where mktime would apply the local time zone.
  const int64_t unixSeconds = timegm(&utc);
  const int64_t matter = unixSeconds - static_cast<int64_t>(kMatterEpochOffsetSeconds);
  // Refuses dates before the Matter epoch and those too late for 32 bits. A notAfter exactly at
  // the epoch also gives 0, which would come back as no expiration; the comparison in
  // convertX509ToMatterTlv refuses it.
  if (matter < 0 || matter > UINT32_MAX) return unsupported();
  seconds = static_cast<uint32_t>(matter);
  return Error();
}

// X509V3_EXT_d2i picks the structure by the extension's own type and returns an untyped pointer,
// so T and Free must match the case this is called from. Null when the value cannot be decoded.
template <typename T, void (*Free)(T*)>
OpenSslPtr<T, Free> decodeExtension(X509_EXTENSION* extension) {
  return OpenSslPtr<T, Free>(static_cast<T*>(X509V3_EXT_d2i(extension)));
}

// Writes one extension as one element of the open extensions list. The critical flag of the known
// types is dropped here without a check; a flag other than the one readExtensions restores is
// caught by the final comparison.
Error writeExtension(tlv::TLVWriter& writer, X509_EXTENSION* extension) {
  switch (OBJ_obj2nid(X509_EXTENSION_get_object(extension))) {
    case NID_basic_constraints: {
      auto constraints = decodeExtension<BASIC_CONSTRAINTS, BASIC_CONSTRAINTS_free>(extension);
      if (!constraints) return invalid();
      bool ok = writer.startContainer(contextTag(kBasicConstraints), ElementType::kStructure).ok() &&
                writer.putBoolean(contextTag(1), constraints->ca != 0).ok();
      if (constraints->pathlen != nullptr) {
        const long pathLength = ASN1_INTEGER_get(constraints->pathlen);
        // readBasicConstraints takes the path length as one byte. ASN1_INTEGER_get returns -1 for
        // a number too large for a long, which the first test covers.
        if (pathLength < 0 || pathLength > UINT8_MAX) return unsupported();
        ok = ok && writer.putUnsigned(contextTag(2), static_cast<uint64_t>(pathLength)).ok();
      }
      return ok && writer.endContainer().ok() ? Error() : invalid();
    }
    case NID_key_usage: {
      auto usage = decodeExtension<ASN1_BIT_STRING, ASN1_BIT_STRING_free>(extension);
      if (!usage) return invalid();
      uint16_t flags = 0;
      for (int bit = 0; bit < 8 * ASN1_STRING_length(usage.get()); ++bit) {
        if (!ASN1_BIT_STRING_get_bit(usage.get(), bit)) continue;
        // X.509 names key usage bits 0 to 8 only. Clear bits above them are skipped by the line
        // before, so only a set one is refused.
        if (bit > 8) return unsupported();
        // The inverse of derKeyUsage: a data byte 0x06 has bits 5 and 6 set, which gives 0x0060.
        flags |= static_cast<uint16_t>(1u << bit);
      }
      return writer.putUnsigned(contextTag(kKeyUsage), flags);
    }
    case NID_ext_key_usage: {
      auto usage = decodeExtension<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>(extension);
      if (!usage || !writer.startContainer(contextTag(kExtendedKeyUsage), ElementType::kArray).ok()) return invalid();
      for (int i = 0; i < sk_ASN1_OBJECT_num(usage.get()); ++i) {
        const int nid = OBJ_obj2nid(sk_ASN1_OBJECT_value(usage.get(), i));
        // The TLV number is the position in the table plus one, so entries of kKeyPurposes must
        // keep their places.
        const auto* found = std::find(std::begin(kKeyPurposes), std::end(kKeyPurposes), nid);
        if (found == std::end(kKeyPurposes)) return unsupported();
        if (!writer.putUnsigned(tlv::anonymousTag(), static_cast<uint64_t>(found - std::begin(kKeyPurposes) + 1)).ok()) {
          return invalid();
        }
      }
      return writer.endContainer().ok() ? Error() : invalid();
    }
    case NID_subject_key_identifier: {
      auto identifier = decodeExtension<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>(extension);
      if (!identifier) return invalid();
      return writer.putBytes(contextTag(kSubjectKeyId),
                             std::span(ASN1_STRING_get0_data(identifier.get()), ASN1_STRING_length(identifier.get())));
    }
    case NID_authority_key_identifier: {
      auto identifier = decodeExtension<AUTHORITY_KEYID, AUTHORITY_KEYID_free>(extension);
      if (!identifier) return invalid();
      // The TLV element holds a key identifier and nothing else, so an extension that names the
      // issuer or its serial number, or has no key identifier, cannot be carried.
      if (identifier->keyid == nullptr || identifier->issuer != nullptr || identifier->serial != nullptr) {
        return unsupported();
      }
      return writer.putBytes(contextTag(kAuthorityKeyId),
                             std::span(ASN1_STRING_get0_data(identifier->keyid), ASN1_STRING_length(identifier->keyid)));
    }
    default: {
      // The first call only measures the encoding and the second one writes it. Here the whole
      // extension is kept, its OID and critical flag included.
      const int length = i2d_X509_EXTENSION(extension, nullptr);
      if (length <= 0) return invalid();
      Bytes encoded(static_cast<size_t>(length));
      unsigned char* cursor = encoded.data();
      i2d_X509_EXTENSION(extension, &cursor);
      return writer.putBytes(contextTag(kFutureExtension), encoded);
    }
  }
}

// The DER content octets of the serial number (two's complement, as the certificate has them).
Error serialContent(const X509* certificate, Bytes& content) {
  const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate);
  const int length = i2d_ASN1_INTEGER(serial, nullptr);
  // Two bytes are just the tag and the length, so more are needed for `content[0]` to exist below;
  // a negative length is an OpenSSL failure.
  if (length <= 2) return invalid();
  Bytes encoded(static_cast<size_t>(length));
  unsigned char* cursor = encoded.data();
  i2d_ASN1_INTEGER(serial, &cursor);
  if (encoded[1] & 0x80) return unsupported();  // longer than 127 bytes
  // Drops the tag and the single length byte. From 02 02 00 8F the content 00 8F remains, and its
  // leading zero counts towards the 20 bytes.
  content.assign(encoded.begin() + 2, encoded.end());
  if (content.size() > 20 || (content[0] & 0x80) != 0) return unsupported();  // too long, or negative
  return Error();
}

Error publicKeyPoint(const X509* certificate, P256PublicKey& point) {
  EVP_PKEY* key = X509_get0_pubkey(certificate);
  char group[32] = {};
  size_t length = 0;
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC ||
      EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1 ||
      std::string_view(group, length) != "prime256v1") {
    return unsupported();
  }
  // Any length other than the array's is refused, so the point written to the TLV is always
  // complete.
  if (EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &length) != 1 ||
      length != point.size()) {
    return unsupported();
  }
  return Error();
}

Error rawSignature(const X509* certificate, std::array<uint8_t, kSignatureLength>& raw) {
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, certificate);
  if (signature == nullptr) return invalid();
  const unsigned char* cursor = ASN1_STRING_get0_data(signature);
  OpenSslPtr<ECDSA_SIG, ECDSA_SIG_free> parsed(d2i_ECDSA_SIG(nullptr, &cursor, ASN1_STRING_length(signature)));
  if (!parsed) return invalid();
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  ECDSA_SIG_get0(parsed.get(), &r, &s);
  // Each number is padded on the left to 32 bytes, so a 31-byte r starts with 00, which
  // derUnsigned strips again on the way back. BN_bn2binpad fails when a number needs more than 32
  // bytes.
  if (BN_bn2binpad(r, raw.data(), 32) != 32 || BN_bn2binpad(s, raw.data() + 32, 32) != 32) return invalid();
  return Error();
}

Error toTlv(const X509* certificate, Bytes& out) {
  // The version field counts from zero, so 2 means version 3.
  if (X509_get_version(certificate) != 2 || X509_get_signature_nid(certificate) != NID_ecdsa_with_SHA256) {
    return unsupported();
  }
  Bytes serial;
  uint32_t notBefore = 0, notAfter = 0;
  P256PublicKey point{};
  std::array<uint8_t, kSignatureLength> signature{};
  if (Error e = serialContent(certificate, serial); !e.ok()) return e;
  if (Error e = matterTime(X509_get0_notBefore(certificate), false, notBefore); !e.ok()) return e;
  if (Error e = matterTime(X509_get0_notAfter(certificate), true, notAfter); !e.ok()) return e;
  if (Error e = publicKeyPoint(certificate, point); !e.ok()) return e;
  if (Error e = rawSignature(certificate, signature); !e.ok()) return e;

  // Set up with the same limit that convertMatterTlvToX509 puts on its input.
  tlv::TLVWriter writer(kMaxTlvCertificateLength);
  bool ok = writer.startContainer(tlv::anonymousTag(), ElementType::kStructure).ok() &&
            writer.putBytes(contextTag(kSerialNumber), serial).ok() &&
            writer.putUnsigned(contextTag(kSignatureAlgorithm), kEcdsaWithSha256).ok();
  if (!ok) return invalid();
  if (Error e = writeName(writer, kIssuer, X509_get_issuer_name(certificate)); !e.ok()) return e;
  ok = writer.putUnsigned(contextTag(kNotBefore), notBefore).ok() && writer.putUnsigned(contextTag(kNotAfter), notAfter).ok();
  if (!ok) return invalid();
  if (Error e = writeName(writer, kSubject, X509_get_subject_name(certificate)); !e.ok()) return e;
  ok = writer.putUnsigned(contextTag(kPublicKeyAlgorithm), kEcPublicKey).ok() &&
       writer.putUnsigned(contextTag(kEllipticCurve), kPrime256v1).ok() &&
       writer.putBytes(contextTag(kPublicKey), point).ok() &&
       writer.startContainer(contextTag(kExtensions), ElementType::kList).ok();
  if (!ok) return invalid();
  // The certificate's order is kept, since the signature covers the extensions in that order.
  for (int i = 0; i < X509_get_ext_count(certificate); ++i) {
    if (Error e = writeExtension(writer, X509_get_ext(certificate, i)); !e.ok()) return e;
  }
  // The first endContainer closes the extensions list and the second the certificate structure;
  // the signature belongs between them.
  ok = writer.endContainer().ok() && writer.putBytes(contextTag(kSignature), signature).ok() &&
       writer.endContainer().ok() && writer.finalize(out).ok();
  return ok ? Error() : invalid();
}

}  // namespace

Error convertMatterTlvToX509(std::span<const uint8_t> tlvCertificate, std::vector<uint8_t>& out) {
  if (tlvCertificate.size() > kMaxTlvCertificateLength) return invalid();
  tlv::TLVReader reader;
  reader.init(tlvCertificate);
  if (!reader.next(ElementType::kStructure, tlv::anonymousTag()).ok() || !reader.enterContainer().ok()) return invalid();

  // These spans point into `tlvCertificate`, whereas names and extensions are converted into
  // buffers of their own while they are read.
  std::span<const uint8_t> serial, publicKey, signature;
  uint32_t algorithm = 0, notBefore = 0, notAfter = 0, keyAlgorithm = 0, curve = 0;
  Bytes issuer, subject, extensions;
  if (Error e = readBytes(reader, kSerialNumber, serial); !e.ok()) return e;
  if (Error e = readUnsigned(reader, kSignatureAlgorithm, algorithm); !e.ok()) return e;
  // readName and readExtensions start from a reader already positioned on the list, so the tag and
  // type are checked before each call.
  if (!reader.next(ElementType::kList, contextTag(kIssuer)).ok()) return invalid();
  if (Error e = readName(reader, issuer); !e.ok()) return e;
  if (Error e = readUnsigned(reader, kNotBefore, notBefore); !e.ok()) return e;
  if (Error e = readUnsigned(reader, kNotAfter, notAfter); !e.ok()) return e;
  if (!reader.next(ElementType::kList, contextTag(kSubject)).ok()) return invalid();
  if (Error e = readName(reader, subject); !e.ok()) return e;
  if (Error e = readUnsigned(reader, kPublicKeyAlgorithm, keyAlgorithm); !e.ok()) return e;
  if (Error e = readUnsigned(reader, kEllipticCurve, curve); !e.ok()) return e;
  if (Error e = readBytes(reader, kPublicKey, publicKey); !e.ok()) return e;
  if (!reader.next(ElementType::kList, contextTag(kExtensions)).ok()) return invalid();
  if (Error e = readExtensions(reader, extensions); !e.ok()) return e;
  if (Error e = readBytes(reader, kSignature, signature); !e.ok()) return e;
  // Three conditions in order: no member follows the signature, the structure can be left, and no
  // bytes follow the structure.
  if (reader.next().code() != tlv::kEndOfTlv || !reader.exitContainer().ok() || reader.next().code() != tlv::kEndOfTlv) {
    return invalid();
  }
  if (algorithm != kEcdsaWithSha256 || keyAlgorithm != kEcPublicKey || curve != kPrime256v1) return unsupported();
  // The sizes are tested first, which makes `publicKey[0]` valid to read; 0x04 marks an
  // uncompressed point. The signature must be exactly 64 bytes for the split into r and s below.
  if (serial.empty() || serial.size() > 20 || publicKey.size() != kP256PublicKeyLength || publicKey[0] != 0x04 ||
      signature.size() != kSignatureLength) {
    return invalid();
  }

  // The version sits inside an explicit [0] tag: A0 03 02 01 02.
  Bytes tbs = der(0xA0, derUnsigned(Bytes{2}));  // version 3
  // The serial number is already in DER content form, so it does not go through derUnsigned, which
  // could strip or add a zero byte and change what was signed.
  append(tbs, der(kDerInteger, serial));
  append(tbs, ecdsaWithSha256AlgorithmId());
  append(tbs, issuer);
  Bytes validity = derTime(notBefore, false);
  append(validity, derTime(notAfter, true));
  append(tbs, der(kDerSequence, validity));
  append(tbs, subject);
  Bytes keyAlgorithmId = derOid(NID_X9_62_id_ecPublicKey);
  append(keyAlgorithmId, derOid(NID_X9_62_prime256v1));
  Bytes keyInfo = der(kDerSequence, keyAlgorithmId);
  // The leading zero says that the BIT STRING has no unused bits; the signature below needs the
  // same byte.
  Bytes bits{0x00};
  append(bits, publicKey);
  append(keyInfo, der(kDerBitString, bits));
  append(tbs, der(kDerSequence, keyInfo));
  append(tbs, extensions);

  // The halves of the raw signature become DER INTEGERs, so their length varies: a half that
  // starts with 0x80 or more takes 33 content bytes, one with leading zeros fewer than 32.
  Bytes signatureValue = derUnsigned(signature.first(32));
  append(signatureValue, derUnsigned(signature.subspan(32)));
  Bytes signatureBits{0x00};
  append(signatureBits, der(kDerSequence, signatureValue));
  Bytes certificate = der(kDerSequence, tbs);
  append(certificate, ecdsaWithSha256AlgorithmId());
  append(certificate, der(kDerBitString, signatureBits));
  // `out` is assigned only here, so a failed conversion leaves it as it was.
  out = der(kDerSequence, certificate);
  return Error();
}

Error convertX509ToMatterTlv(std::span<const uint8_t> derCertificate, std::vector<uint8_t>& out) {
  const unsigned char* cursor = derCertificate.data();
  X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(derCertificate.size())));
  // A cursor short of the end means that bytes follow the certificate.
  if (!certificate || cursor != derCertificate.data() + derCertificate.size()) return invalid();
  Bytes converted;
  if (Error e = toTlv(certificate.get(), converted); !e.ok()) return e;
  // The form keeps only what it names: DER that would not come back the same is refused.
  Bytes back;
  // This covers what toTlv does not test itself. An extended key usage that is not critical, for
  // example, converts without an error, but readExtensions marks it critical, so the bytes differ
  // and the certificate is refused.
  if (!convertMatterTlvToX509(converted, back).ok() ||
      !std::equal(back.begin(), back.end(), derCertificate.begin(), derCertificate.end())) {
    return unsupported();
  }
  out = std::move(converted);
  return Error();
}

}  // namespace matter::crypto

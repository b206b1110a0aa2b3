/*
 * Turns the five OTA provider commands into TLV structures and back, with each field under a fixed
 * context tag that its encode and decode must agree on. Encoding chains calls on one writer that
 * remembers its first error, so an encoder has no checks of its own and yields an empty buffer
 * when a step failed. Decoding hands each field to a lambda that picks the member by tag, then
 * compares the tags met with a bit mask of the required ones. Decoders write straight into the
 * caller's object and never clear it first, so pass a freshly constructed one.
 */
#include "platform/matter/datamodel/OtaProviderMessages.h"

#include "platform/matter/core/TlvStructure.h"

namespace matter::app::clusters::OtaSoftwareUpdateProvider {
namespace {

using tlv::contextTag;
using tlv::TLVReader;
using tlv::TLVWriter;

// Writes fields into one anonymous structure; the first failure sticks.
class StructWriter {
 public:
  // Opens the structure that finish() closes; a failure here already makes every later step a
  // no-op.
  StructWriter() { e_ = w_.startContainer(tlv::anonymousTag(), tlv::ElementType::kStructure); }
  StructWriter& u(uint8_t tag, uint64_t value) { return step([&] { return w_.putUnsigned(contextTag(tag), value); }); }
  StructWriter& b(uint8_t tag, bool value) { return step([&] { return w_.putBoolean(contextTag(tag), value); }); }
  StructWriter& s(uint8_t tag, const std::string& value) { return step([&] { return w_.putString(contextTag(tag), value); }); }
  StructWriter& bytes(uint8_t tag, const Bytes& value) { return step([&] { return w_.putBytes(contextTag(tag), value); }); }
  // Writes nothing for an empty optional, so the tag is absent rather than null. `put` gets this
  // writer back and so stays under the same error rule.
  template <typename T, typename Put>
  StructWriter& opt(const std::optional<T>& value, Put put) {
    if (value) put(*this, *value);
    return *this;
  }
  // Elements are anonymous because position alone identifies them in an array. An empty vector
  // still writes an empty array, which keeps the tag present for a decoder that requires it.
  StructWriter& list(uint8_t tag, const std::vector<uint64_t>& values) {
    step([&] { return w_.startContainer(contextTag(tag), tlv::ElementType::kArray); });
    for (uint64_t v : values) step([&] { return w_.putUnsigned(tlv::anonymousTag(), v); });
    return step([&] { return w_.endContainer(); });
  }
  // Call once, last: it closes the structure. The result is returned by value, so it outlives a
  // temporary writer used in a single chained expression.
  Bytes finish() {
    step([&] { return w_.endContainer(); });
    Bytes out;
    if (e_.ok()) w_.finalize(out);
    return out;
  }

 private:
  // Runs `f` only while no error is held, so the error kept is that of the first failing step and
  // nothing is written after it.
  template <typename F>
  StructWriter& step(F f) {
    if (e_.ok()) e_ = f();
    return *this;
  }
  TLVWriter w_;
  Error e_;
};

// Copies the text out of the reader's view so that the message owns its characters.
Error getString(const TLVReader& reader, std::string& out) {
  std::string_view text;
  Error e = reader.getString(text);
  out = text;
  return e;
}

Error getBytes(const TLVReader& reader, Bytes& out) {
  std::span<const uint8_t> bytes;
  Error e = reader.getBytes(bytes);
  out.assign(bytes.begin(), bytes.end());
  return e;
}

// Assigns `out` only after a successful read; on an error the optional keeps what it held. Strings
// and byte strings take the copying helpers, other types the reader's own get().
template <typename T>
Error getOptional(const TLVReader& reader, std::optional<T>& out) {
  T value{};
  Error e;
  if constexpr (std::is_same_v<T, std::string>) {
    e = getString(reader, value);
  } else if constexpr (std::is_same_v<T, Bytes>) {
    e = getBytes(reader, value);
  } else {
    e = reader.get(value);
  }
  if (e.ok()) out = std::move(value);
  return e;
}

// The list's integers up to the first element that is not one.
Error getProtocols(const TLVReader& reader, std::vector<uint64_t>& out) {
  // Works on a copy, so entering the array does not move the caller's reader.
  TLVReader list = reader;
  if (Error e = list.enterContainer(); !e.ok()) return e;
  while (list.next().ok()) {
    uint64_t value = 0;
    // A bad element ends the list without failing the message: 0, 2, a string, 3 gives {0, 2}.
    if (!list.get(value).ok()) break;
    out.push_back(value);
  }
  return Error();
}

// Decodes with `field`, then requires every tag of `required` (a bit per tag) to have been seen.
template <typename Field>
Error decodeStruct(std::span<const uint8_t> encoding, uint32_t required, Field field) {
  uint32_t seen = 0;
  Error e = tlv::forEachContextField(encoding, [&](uint32_t tag, const TLVReader& reader) {
    // Shifting a 32-bit value by 32 or more is undefined, so higher tags go unrecorded; they still
    // reach `field`.
    if (tag < 32) seen |= 1u << tag;
    return field(tag, reader);
  });
  if (!e.ok()) return e;
  // With required 0b1111, seeing tags 0, 1, 3 and 5 gives 0b101011; masked that is 0b1011, so tag
  // 2 is missing and the result is kInvalidArgument. Extra bits do no harm.
  return (seen & required) == required ? Error() : Error(errors::kInvalidArgument);
}

}  // namespace

Bytes encode(const QueryImage& c) {
  StructWriter w;
  // These four are the fields decode() demands through its mask, so they are written even when
  // zero or empty.
  w.u(0, c.vendorId).u(1, c.productId).u(2, c.softwareVersion).list(3, c.protocolsSupported);
  w.opt(c.hardwareVersion, [](StructWriter& s, uint16_t v) { s.u(4, v); });
  w.opt(c.location, [](StructWriter& s, const std::string& v) { s.s(5, v); });
  w.opt(c.requestorCanConsent, [](StructWriter& s, bool v) { s.b(6, v); });
  w.opt(c.metadataForProvider, [](StructWriter& s, const Bytes& v) { s.bytes(7, v); });
  return w.finish();
}

Error decode(std::span<const uint8_t> encoding, QueryImage& c) {
  return decodeStruct(encoding, 0b1111, [&](uint32_t tag, const TLVReader& r) -> Error {
    switch (tag) {
      case 0: return r.get(c.vendorId);
      case 1: return r.get(c.productId);
      case 2: return r.get(c.softwareVersion);
      case 3: return getProtocols(r, c.protocolsSupported);
      case 4: return getOptional(r, c.hardwareVersion);
      case 5: return getOptional(r, c.location);
      case 6: return getOptional(r, c.requestorCanConsent);
      case 7: return getOptional(r, c.metadataForProvider);
      // An unknown tag is skipped, so a message with additional fields still decodes.
      default: return Error();
    }
  });
}

Bytes encode(const QueryImageResponse& c) {
  StructWriter w;
  w.u(0, static_cast<uint8_t>(c.status));
  w.opt(c.delayedActionTime, [](StructWriter& s, uint32_t v) { s.u(1, v); });
  w.opt(c.imageURI, [](StructWriter& s, const std::string& v) { s.s(2, v); });
  w.opt(c.softwareVersion, [](StructWriter& s, uint32_t v) { s.u(3, v); });
  w.opt(c.softwareVersionString, [](StructWriter& s, const std::string& v) { s.s(4, v); });
  w.opt(c.updateToken, [](StructWriter& s, const Bytes& v) { s.bytes(5, v); });
  w.opt(c.userConsentNeeded, [](StructWriter& s, bool v) { s.b(6, v); });
  w.opt(c.metadataForRequestor, [](StructWriter& s, const Bytes& v) { s.bytes(7, v); });
  return w.finish();
}

Error decode(std::span<const uint8_t> encoding, QueryImageResponse& c) {
  // Only the status is required; a refusal needs no image fields, and callers must test each
  // optional before use.
  return decodeStruct(encoding, 0b1, [&](uint32_t tag, const TLVReader& r) -> Error {
    uint8_t status = 0;
    Error e;
    switch (tag) {
      case 0:
        e = r.get(status);
        // The number is not checked against the named values: a 9 is stored as it is, so a switch
        // over the status needs a path for others.
        c.status = static_cast<OTAQueryStatus>(status);
        return e;
      case 1: return getOptional(r, c.delayedActionTime);
      case 2: return getOptional(r, c.imageURI);
      case 3: return getOptional(r, c.softwareVersion);
      case 4: return getOptional(r, c.softwareVersionString);
      case 5: return getOptional(r, c.updateToken);
      case 6: return getOptional(r, c.userConsentNeeded);
      case 7: return getOptional(r, c.metadataForRequestor);
      default: return Error();
    }
  });
}

Bytes encode(const ApplyUpdateRequest& c) { return StructWriter().bytes(0, c.updateToken).u(1, c.newVersion).finish(); }

Error decode(std::span<const uint8_t> encoding, ApplyUpdateRequest& c) {
  return decodeStruct(encoding, 0b11, [&](uint32_t tag, const TLVReader& r) -> Error {
    if (tag == 0) return getBytes(r, c.updateToken);
    if (tag == 1) return r.get(c.newVersion);
    return Error();
  });
}

Bytes encode(const ApplyUpdateResponse& c) {
  // The delay is written even when 0, because decode() requires both tags.
  return StructWriter().u(0, static_cast<uint8_t>(c.action)).u(1, c.delayedActionTime).finish();
}

Error decode(std::span<const uint8_t> encoding, ApplyUpdateResponse& c) {
  return decodeStruct(encoding, 0b11, [&](uint32_t tag, const TLVReader& r) -> Error {
    uint8_t action = 0;
    Error e;
    if (tag == 0) {
      e = r.get(action);
      // As with the query status, a value outside the named actions is kept.
      c.action = static_cast<OTAApplyUpdateAction>(action);
      return e;
    }
    if (tag == 1) return r.get(c.delayedActionTime);
    return Error();
  });
}

Bytes encode(const NotifyUpdateApplied& c) { return StructWriter().bytes(0, c.updateToken).u(1, c.softwareVersion).finish(); }

Error decode(std::span<const uint8_t> encoding, NotifyUpdateApplied& c) {
  // Both the token and the version are required, but an empty token passes, since only the tag's
  // presence is tested.
  return decodeStruct(encoding, 0b11, [&](uint32_t tag, const TLVReader& r) -> Error {
    if (tag == 0) return getBytes(r, c.updateToken);
    if (tag == 1) return r.get(c.softwareVersion);
    return Error();
  });
}

}  // namespace matter::app::clusters::OtaSoftwareUpdateProvider

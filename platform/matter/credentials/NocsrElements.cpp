/*
 * Converts between the TLV bytes of NOCSR elements and the CSR and nonce inside them. Both
 * directions share the two context tags; the encoder writes the members in tag order, while the
 * decoder takes them in any order.
 */
#include "platform/matter/credentials/NocsrElements.h"

#include "platform/matter/core/Tlv.h"

namespace matter::credentials {
namespace {

constexpr uint8_t kCsrTag = 1;
constexpr uint8_t kNonceTag = 2;

}  // namespace

Error decodeNocsrElements(std::span<const uint8_t> elements, std::span<const uint8_t>& csr,
                          std::span<const uint8_t>& nonce) {
  tlv::TLVReader reader;
  reader.init(elements);
  if (!reader.next(tlv::ElementType::kStructure, tlv::anonymousTag()).ok() || !reader.enterContainer().ok()) {
    return Error(errors::kInvalidArgument);
  }
  // Results are gathered in locals, so `csr` and `nonce` stay unchanged on failure. A repeated tag
  // overwrites the earlier value, and other tags are passed over.
  std::span<const uint8_t> foundCsr, foundNonce;
  bool haveCsr = false;
  Error step;
  while ((step = reader.next()).ok()) {
    const tlv::Tag tag = reader.getTag();
    if (tag == tlv::contextTag(kCsrTag)) {
      if (!reader.getBytes(foundCsr).ok()) return Error(errors::kInvalidArgument);
      haveCsr = true;
    } else if (tag == tlv::contextTag(kNonceTag)) {
      if (!reader.getBytes(foundNonce).ok()) return Error(errors::kInvalidArgument);
    }
  }
  // The loop ends on any reader error; only kEndOfTlv means that the structure was read to its
  // end.
  if (step.code() != tlv::kEndOfTlv || !haveCsr || foundCsr.empty()) return Error(errors::kInvalidArgument);
  csr = foundCsr;
  nonce = foundNonce;
  return Error();
}

Error encodeNocsrElements(std::span<const uint8_t> csr, std::span<const uint8_t> nonce, std::vector<uint8_t>& out) {
  tlv::TLVWriter writer;
  Error e = writer.startContainer(tlv::anonymousTag(), tlv::ElementType::kStructure);
  if (e.ok()) e = writer.putBytes(tlv::contextTag(kCsrTag), csr);
  if (e.ok()) e = writer.putBytes(tlv::contextTag(kNonceTag), nonce);
  if (e.ok()) e = writer.endContainer();
  return e.ok() ? writer.finalize(out) : e;
}

}  // namespace matter::credentials

/*
 * Copies and erases key buffers; self-assignment is skipped because wiping first would destroy the
 * key being copied.
 */
#include "platform/matter/icd/ICDClientInfo.h"

#include <openssl/crypto.h>

namespace matter::icd {

SymmetricKeyBuffer& SymmetricKeyBuffer::operator=(const SymmetricKeyBuffer& other) {
  if (this != &other) {
    wipe();
    bytes_ = other.bytes_;
    length_ = other.length_;
  }
  return *this;
}

void SymmetricKeyBuffer::wipe() {
  OPENSSL_cleanse(bytes_.data(), bytes_.size());
  length_ = 0;
}

}  // namespace matter::icd

#pragma once

// Wiping secrets (PINs, network passwords, datasets, keys) from memory before it is released.

#include <openssl/crypto.h>

#include <array>
#include <string>
#include <vector>

namespace matter {

// Overwrites the bytes with zeros in a way the compiler cannot drop, then empties the container.
template <typename Container>
void wipe(Container& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size() * sizeof(secret[0]));
  secret.clear();
}

// Overwrites a fixed-size secret with zeros in a way the compiler cannot drop.
template <typename T, size_t N>
void wipe(std::array<T, N>& secret) {
  OPENSSL_cleanse(secret.data(), sizeof(T) * N);
}

}  // namespace matter

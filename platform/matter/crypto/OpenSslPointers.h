#pragma once
// Owning pointers for the OpenSSL objects the crypto stand-in uses: each frees its object with
// OpenSSL's own function. Plain values; each pointer belongs to the thread that made it.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace matter::crypto {

// Frees a T with OpenSSL's `Free`; a null pointer is never passed (unique_ptr skips it).
template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
  void operator()(T* p) const { Free(p); }
};

template <typename T, void (*Free)(T*)>
using OpenSslPtr = std::unique_ptr<T, OpenSslDeleter<T, Free>>;

using PkeyPtr = OpenSslPtr<EVP_PKEY, EVP_PKEY_free>;

}  // namespace matter::crypto

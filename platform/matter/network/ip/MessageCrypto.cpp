#include "platform/matter/network/ip/MessageCrypto.h"

#include <openssl/evp.h>

#include "platform/matter/crypto/OpenSslPointers.h"

namespace matter::ip {
namespace {

using CipherContext = crypto::OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
constexpr int kNonceLength = 13;

std::array<uint8_t, kNonceLength> nonce(const PacketHeader& header, uint64_t senderNodeId) {
  std::array<uint8_t, kNonceLength> out{};
  out[0] = header.securityFlags;
  for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<uint8_t>(header.messageCounter >> (8 * i));
  for (int i = 0; i < 8; ++i) out[5 + i] = static_cast<uint8_t>(senderNodeId >> (8 * i));
  return out;
}

// Sets up an AES-128-CCM context for one message; null when OpenSSL refuses.
CipherContext ccmContext(bool encrypt, const SessionKey& key, const std::array<uint8_t, kNonceLength>& iv,
                         const uint8_t* tag) {
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) return nullptr;
  EVP_CIPHER_CTX* c = context.get();
  if (EVP_CipherInit_ex(c, EVP_aes_128_ccm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_IVLEN, kNonceLength, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, kMessageTagLength, const_cast<uint8_t*>(tag)) != 1 ||
      EVP_CipherInit_ex(c, nullptr, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1) {
    return nullptr;
  }
  return context;
}

}  // namespace

Error encryptPayload(const SessionKey& key, const PacketHeader& header, uint64_t senderNodeId,
                     std::span<const uint8_t> headerBytes, Bytes& payload) {
  CipherContext context = ccmContext(true, key, nonce(header, senderNodeId), nullptr);
  int length = 0;
  Bytes sealed(payload.size() + kMessageTagLength);
  if (!context ||
      EVP_CipherUpdate(context.get(), nullptr, &length, nullptr, static_cast<int>(payload.size())) != 1 ||
      EVP_CipherUpdate(context.get(), nullptr, &length, headerBytes.data(), static_cast<int>(headerBytes.size())) != 1 ||
      EVP_CipherUpdate(context.get(), sealed.data(), &length, payload.data(), static_cast<int>(payload.size())) != 1 ||
      EVP_CipherFinal_ex(context.get(), sealed.data() + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, kMessageTagLength,
                          sealed.data() + payload.size()) != 1) {
    return Error(errors::kInternal);
  }
  payload = std::move(sealed);
  return Error();
}

Error decryptPayload(const SessionKey& key, const PacketHeader& header, uint64_t senderNodeId,
                     std::span<const uint8_t> headerBytes, std::span<const uint8_t> sealed, Bytes& payload) {
  if (sealed.size() < kMessageTagLength) return Error(kInvalidMessage);
  const size_t clearLength = sealed.size() - kMessageTagLength;
  CipherContext context = ccmContext(false, key, nonce(header, senderNodeId), sealed.data() + clearLength);
  if (!context) return Error(errors::kInternal);
  Bytes clear(clearLength);
  int length = 0;
  if (EVP_CipherUpdate(context.get(), nullptr, &length, nullptr, static_cast<int>(clearLength)) != 1 ||
      EVP_CipherUpdate(context.get(), nullptr, &length, headerBytes.data(), static_cast<int>(headerBytes.size())) != 1 ||
      EVP_CipherUpdate(context.get(), clear.data(), &length, sealed.data(), static_cast<int>(clearLength)) != 1) {
    return Error(kInvalidMessage);  // CCM checks the tag in this last update
  }
  payload = std::move(clear);
  return Error();
}

}  // namespace matter::ip

/*
 * Seals and opens message payloads with AES-128-CCM through OpenSSL's EVP interface. The payload
 * pair builds a nonce from the packet header and the sender's node id, then hands over to the
 * nonce pair, which callers holding a nonce of their own can use directly. Both directions share
 * one context set-up and then keep the order CCM demands: total length, additional data, then the
 * whole text in a single update. Results are built in a local buffer, so a failure leaves the
 * caller's output as it was.
 */
#include "platform/matter/network/ip/MessageCrypto.h"

#include <openssl/evp.h>

#include "platform/matter/crypto/OpenSslPointers.h"

namespace matter::ip {
namespace {

using CipherContext = crypto::OpenSslPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;
constexpr int kNonceLength = 13;

// Lays out 1 + 4 + 8 = 13 bytes, integers little-endian: counter 0x01020304 gives 04 03 02 01 at
// offsets 1 to 4. Both ends must build the same bytes, and a nonce must not repeat under one key.
std::array<uint8_t, kNonceLength> nonce(const PacketHeader& header, uint64_t senderNodeId) {
  std::array<uint8_t, kNonceLength> out{};
  out[0] = header.securityFlags;
  for (int i = 0; i < 4; ++i) out[1 + i] = static_cast<uint8_t>(header.messageCounter >> (8 * i));
  for (int i = 0; i < 8; ++i) out[5 + i] = static_cast<uint8_t>(senderNodeId >> (8 * i));
  return out;
}

// Sets up an AES-128-CCM context for one message; null when OpenSSL refuses.
CipherContext ccmContext(bool encrypt, const SessionKey& key, std::span<const uint8_t> nonce, const uint8_t* tag) {
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context || nonce.size() != kNonceLength) return nullptr;
  EVP_CIPHER_CTX* c = context.get();
  // CCM takes the nonce and tag lengths before the key and nonce, hence two init calls. When
  // encrypting, `tag` is null and only its length is set; when decrypting, it is the expected tag.
  if (EVP_CipherInit_ex(c, EVP_aes_128_ccm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_IVLEN, kNonceLength, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_AEAD_SET_TAG, kMessageTagLength, const_cast<uint8_t*>(tag)) != 1 ||
      EVP_CipherInit_ex(c, nullptr, nullptr, key.data(), nonce.data(), encrypt ? 1 : 0) != 1) {
    return nullptr;
  }
  return context;
}

}  // namespace

Error encryptWithNonce(const SessionKey& key, std::span<const uint8_t> nonce, std::span<const uint8_t> aad, Bytes& data) {
  CipherContext context = ccmContext(true, key, nonce, nullptr);
  int length = 0;
  Bytes sealed(data.size() + kMessageTagLength);
  // The update with neither input nor output declares the message length, which CCM must know
  // before it takes additional data.
  if (!context ||
      EVP_CipherUpdate(context.get(), nullptr, &length, nullptr, static_cast<int>(data.size())) != 1 ||
      (!aad.empty() && EVP_CipherUpdate(context.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) != 1) ||
      EVP_CipherUpdate(context.get(), sealed.data(), &length, data.data(), static_cast<int>(data.size())) != 1 ||
      EVP_CipherFinal_ex(context.get(), sealed.data() + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, kMessageTagLength, sealed.data() + data.size()) != 1) {
    return Error(errors::kInternal);
  }
  data = std::move(sealed);
  return Error();
}

Error decryptWithNonce(const SessionKey& key, std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
                       std::span<const uint8_t> sealed, Bytes& clear) {
  if (sealed.size() < kMessageTagLength) return Error(kInvalidMessage);
  const size_t clearLength = sealed.size() - kMessageTagLength;
  // The tag follows the ciphertext: 20 sealed bytes are 4 of ciphertext and the tag from offset 4.
  CipherContext context = ccmContext(false, key, nonce, sealed.data() + clearLength);
  if (!context) return Error(errors::kInternal);
  Bytes opened(clearLength);
  int length = 0;
  if (EVP_CipherUpdate(context.get(), nullptr, &length, nullptr, static_cast<int>(clearLength)) != 1 ||
      (!aad.empty() && EVP_CipherUpdate(context.get(), nullptr, &length, aad.data(), static_cast<int>(aad.size())) != 1) ||
      EVP_CipherUpdate(context.get(), opened.data(), &length, sealed.data(), static_cast<int>(clearLength)) != 1) {
    return Error(kInvalidMessage);  // CCM checks the tag in this last update
  }
  clear = std::move(opened);
  return Error();
}

Error encryptPayload(const SessionKey& key, const PacketHeader& header, uint64_t senderNodeId,
                     std::span<const uint8_t> headerBytes, Bytes& payload) {
  return encryptWithNonce(key, nonce(header, senderNodeId), headerBytes, payload);
}

Error decryptPayload(const SessionKey& key, const PacketHeader& header, uint64_t senderNodeId,
                     std::span<const uint8_t> headerBytes, std::span<const uint8_t> sealed, Bytes& payload) {
  return decryptWithNonce(key, nonce(header, senderNodeId), headerBytes, sealed, payload);
}

}  // namespace matter::ip

#pragma once

// The record the controller keeps of one registration of an intermittently connected device
// (ICD), and the symmetric key buffer its check-in key lives in.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/matter/app/InteractionModelEngine.h"

namespace matter::icd {

// A symmetric key of up to 16 bytes that is securely wiped when it is destroyed, replaced or
// explicitly wiped. A plain value; not shared between threads.
class SymmetricKeyBuffer {
 public:
  static constexpr size_t kCapacity = 16;

  SymmetricKeyBuffer() = default;
  SymmetricKeyBuffer(const SymmetricKeyBuffer& other) { *this = other; }
  SymmetricKeyBuffer& operator=(const SymmetricKeyBuffer& other);
  ~SymmetricKeyBuffer() { wipe(); }

  uint8_t* data() { return bytes_.data(); }
  // The key's bytes (length() of them).
  std::span<const uint8_t> bytes() const { return {bytes_.data(), length_}; }
  size_t length() const { return length_; }
  // Sets how many bytes of the buffer form the key; at most kCapacity.
  void setLength(size_t length) { length_ = length < kCapacity ? length : kCapacity; }
  // Overwrites all bytes with zeros in a way the compiler cannot drop, and sets the length to 0.
  void wipe();

 private:
  std::array<uint8_t, kCapacity> bytes_{};
  size_t length_ = 0;
};

// How long a registration lasts, as the registering client declared it. Other values arrive from
// devices too and are kept as they are.
enum class ClientType : uint8_t { kPermanent = 0, kEphemeral = 1 };

// One registration of an ICD with this controller. A plain value.
struct ICDClientInfo {
  app::ScopedNodeId peerNode;        // the device
  uint64_t checkInNodeId = 0;        // the node the device checks in with
  uint32_t startICDCounter = 0;      // the device's counter at registration
  uint32_t offset = 0;               // counter of the latest check-in minus startICDCounter
  uint8_t clientType = 0;            // a ClientType value, or another one a device gave
  uint64_t monitoredSubject = 0;
  SymmetricKeyBuffer sharedKey;      // the registration's check-in key
};

}  // namespace matter::icd

#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/matter/controller/OperationalCredentialsDelegate.h"
#include "platform/matter/crypto/P256Keypair.h"
#include "platform/matter/storage/PersistentStorageDelegate.h"

namespace unified {

// The controller's own certificate authority: keeps the root CA key pair and RCAC (and an ICAC
// when one was installed) in the controller storage, creates what is missing, and signs the
// controller's NOC. Device NOC issuing comes with device commissioning. Only on the Matter thread.
class VantraCredentialsIssuer final : public matter::controller::OperationalCredentialsDelegate {
 public:
  static constexpr size_t kCertificateBufferSize = 600;
  static constexpr size_t kIpkLength = 16;
  static constexpr uint64_t kRcacId = 1;

  VantraCredentialsIssuer(uint32_t certificateValiditySeconds, uint64_t nextNodeId);

  // Keeps `index` (the suffix of every storage key) and `storage` (not owned), and fixes "now" from
  // the real-time clock (2026-01-01 when it cannot be read). kInvalidTime when the clock's time has
  // no Matter epoch form.
  matter::Error Initialize(uint64_t index, matter::PersistentStorageDelegate* storage);
  // A fresh controller operational key pair (it is not kept across set-ups).
  matter::Error generateControllerKeypair(matter::crypto::P256Keypair& keypair);
  // Makes sure a root CA exists (creating and storing the root key pair and the RCAC on first use)
  // and signs the controller's NOC for `keypair`'s public key, under the ICAC when one is stored.
  // The outputs receive the DER certificates (ICAC empty without one).
  matter::Error GenerateControllerNOCChain(uint64_t nodeId, uint64_t fabricId, const std::vector<uint32_t>& cats,
                                           const matter::crypto::P256Keypair& keypair, std::vector<uint8_t>& rcac,
                                           std::vector<uint8_t>& icac, std::vector<uint8_t>& noc);
  // The stored 16-byte IPK, or the built-in default when none (or one of another size) is stored.
  // kInvalidArgument when `out` is not 16 bytes.
  matter::Error GetIPK(std::span<uint8_t> out);

  // OperationalCredentialsDelegate. Device NOC chains are refused with kNotImplemented until
  // device commissioning is built.
  matter::Error generateNOCChain(std::span<const uint8_t>, std::span<const uint8_t>, std::span<const uint8_t>,
                                 std::span<const uint8_t>, std::span<const uint8_t>, std::span<const uint8_t>,
                                 matter::Callback<matter::controller::OnNOCChainGeneration>*) override;
  void setNodeIdForNextNOCRequest(uint64_t nodeId) override { nextNodeId_ = nodeId; }
  void setFabricIdForNextNOCRequest(uint64_t) override {}
  matter::Error obtainCsrNonce(std::span<uint8_t> nonce) override;

  uint64_t nextNodeId() const { return nextNodeId_; }
  // Matter epoch seconds fixed by Initialize().
  uint32_t now() const { return now_; }

 private:
  std::string storageKey(const char* stem) const;
  // Reads a stored certificate (at most 600 bytes) into `out`.
  matter::Error readCertificate(const char* stem, std::vector<uint8_t>& out);
  matter::Error loadOrCreateRootKeypair();
  matter::Error loadIntermediateKeypair();
  matter::Error loadOrCreateRcac();
  matter::Error signNoc(uint64_t nodeId, uint64_t fabricId, const std::vector<uint32_t>& cats,
                        const matter::crypto::P256PublicKey& subjectKey, std::span<const uint8_t> issuerCertificate,
                        const matter::crypto::P256Keypair& issuerKey, std::vector<uint8_t>& noc);

  uint64_t index_ = 0;
  uint32_t now_ = 0;
  uint32_t validity_;
  uint64_t nextNodeId_;
  matter::crypto::P256Keypair rootKeypair_;
  matter::crypto::P256Keypair intermediateKeypair_;
  matter::PersistentStorageDelegate* storage_ = nullptr;
  bool noIca_ = false;
  bool initialized_ = false;
};

}  // namespace unified

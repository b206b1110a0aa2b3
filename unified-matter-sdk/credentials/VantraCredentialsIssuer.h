#pragma once
// The controller's own certificate authority and the keeper of its credential material in the
// controller storage.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/matter/controller/OperationalCredentialsDelegate.h"
#include "platform/matter/crypto/P256Keypair.h"
#include "platform/matter/storage/PersistentStorageDelegate.h"

namespace unified {

// A device's operational credentials as the issuer hands them to the commissioner: DER
// certificates (the ICAC empty when the root signs directly) and the 16-byte IPK.
struct DeviceNOCChain {
  std::vector<uint8_t> noc;
  std::vector<uint8_t> icac;
  std::vector<uint8_t> rcac;
  std::array<uint8_t, 16> ipk{};  // a secret: never logged
};

// The controller's certificate authority: keeps the root CA key pair and RCAC (and an ICAC with
// its key pair when the host installed one) in the controller storage, creates what is missing,
// signs the controller's NOC and the NOCs of the devices the commissioner commissions, and
// installs credential material the host provides. Keys read from storage are wiped after use and
// never logged. Only on the Matter thread.
class VantraCredentialsIssuer final : public matter::controller::OperationalCredentialsDelegate {
 public:
  static constexpr size_t kCertificateBufferSize = 600;
  static constexpr size_t kIpkLength = 16;
  static constexpr size_t kCsrNonceLength = 32;
  static constexpr uint64_t kRcacId = 1;

  VantraCredentialsIssuer(uint32_t certificateValiditySeconds, uint64_t nextNodeId);

  // Keeps `index` (the suffix of every storage key) and `storage` (not owned), and fixes "now"
  // from the real-time clock (2026-01-01 when the clock is unset). kInvalidTime when the time has
  // no Matter epoch form.
  matter::Error Initialize(uint64_t index, matter::PersistentStorageDelegate* storage);
  // A fresh controller operational key pair (it is not kept across set-ups).
  matter::Error generateControllerKeypair(matter::crypto::P256Keypair& keypair);
  // Makes sure a root CA exists (creating and storing the root key pair and the RCAC on first use)
  // and signs the controller's NOC for `keypair`'s public key, under the ICAC when one is stored.
  // Keeps the ids and CATs as the controller's. The outputs receive the DER certificates (ICAC
  // empty without one). kInternal when a stored RCAC has another RCAC id.
  matter::Error GenerateControllerNOCChain(uint64_t nodeId, uint64_t fabricId, const std::vector<uint32_t>& cats,
                                           const matter::crypto::P256Keypair& keypair, std::vector<uint8_t>& rcac,
                                           std::vector<uint8_t>& icac, std::vector<uint8_t>& noc);
  // The stored 16-byte IPK, or the built-in default when none (or one of another size) is stored.
  // kInvalidArgument when `out` is not 16 bytes.
  matter::Error GetIPK(std::span<uint8_t> out);

  // Issues a device's NOC chain from its NOCSR elements (a TLV structure whose context tag 1 is the
  // DER CSR): a NOC for the next NOC node id in the controller's fabric, no CATs, signed by the
  // ICAC's key when one is stored, else the root's. `chain` is filled only on success.
  // kInvalidArgument for malformed elements or a CSR whose signature fails; storage errors when the
  // CA material is missing. This is what the commissioner's generateNOCChain() runs.
  matter::Error issueDeviceNOCChain(std::span<const uint8_t> csrElements, DeviceNOCChain& chain);
  // Signs a NOC for `nodeId` and the key of the DER `csr` (verified first), in the controller's
  // fabric with `cats`, under the stored ICAC (or the RCAC without one). `noc` gets the DER.
  matter::Error issueNOC(uint64_t nodeId, std::span<const uint8_t> csr, const std::vector<uint32_t>& cats,
                         std::vector<uint8_t>& noc);
  // Makes a new intermediate key pair and stores it as pending, replacing an earlier pending one;
  // `csr` gets its signing request (DER). The ICA key and ICAC in force stay in use (and a restart
  // starts as before) until SetControllerOperationalCredential brings an ICAC for the pending key.
  matter::Error newIntermediateKeypairWithCsr(std::vector<uint8_t>& csr);

  // The stored certificates. `buffer` must hold at least 600 bytes (else kInvalidArgument) and is
  // shortened to the certificate; on failure it is left empty.
  matter::Error GetRootCACertificate(std::span<uint8_t>& buffer);
  matter::Error GetIntermediateCACertificate(std::span<uint8_t>& buffer);
  matter::Error GetNodeOperationalCertificate(std::span<uint8_t>& buffer);

  // Installs the host's credential material: the RCAC (required), the ICAC and NOC (an empty one
  // removes the stored one) and the IPK (empty removes it; else 16 bytes). The set must be one the
  // issuer can sign under: the ICAC's key must be the ICA key in force or the pending one of the
  // last intermediate CSR (which then becomes the ICA key in force), without an ICAC the RCAC's
  // key must be the root CA key; the ICAC must be signed by the RCAC and the NOC by its issuer; a
  // set that is not is refused with kInvalidArgument before anything is stored. The set is stored
  // in one commit: when it fails (or the process dies during it) every key stays as it was.
  matter::Error SetControllerOperationalCredential(std::span<const uint8_t> rcac, std::span<const uint8_t> icac,
                                                   std::span<const uint8_t> noc, std::span<const uint8_t> ipk);

  // OperationalCredentialsDelegate. generateNOCChain runs issueDeviceNOCChain() and calls
  // `onCompletion` with success, the DER NOC, ICAC and RCAC, the IPK and no admin subject; a
  // failure is returned without calling it.
  matter::Error generateNOCChain(std::span<const uint8_t> csrElements, std::span<const uint8_t> csrNonce,
                                 std::span<const uint8_t> attestationSignature,
                                 std::span<const uint8_t> attestationChallenge, std::span<const uint8_t> dac,
                                 std::span<const uint8_t> pai,
                                 matter::Callback<matter::controller::OnNOCChainGeneration>* onCompletion) override;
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
  matter::Error readKeypair(const char* stem, matter::crypto::P256Keypair& keypair);
  // A missing root key pair or RCAC is created and added to `batch`, for the caller to commit.
  matter::Error loadOrCreateRootKeypair(matter::StorageBatch& batch);
  matter::Error loadOrCreateRcac(matter::StorageBatch& batch, std::vector<uint8_t>& rcac);
  matter::Error getCertificate(const char* stem, std::span<uint8_t>& buffer);
  // `withPendingKey` tells whether the ICAC certifies the pending ICA key.
  matter::Error checkCredentialSet(std::span<const uint8_t> rcac, std::span<const uint8_t> icac,
                                   std::span<const uint8_t> noc, bool& withPendingKey);
  matter::Error signNoc(uint64_t nodeId, uint64_t fabricId, const std::vector<uint32_t>& cats,
                        const matter::crypto::P256PublicKey& subjectKey, std::span<const uint8_t> issuerCertificate,
                        const matter::crypto::P256Keypair& issuerKey, std::vector<uint8_t>& noc);

  uint64_t index_ = 0;
  uint32_t now_ = 0;
  uint32_t validity_;
  uint64_t fabricId_ = 0;
  uint64_t nodeId_ = 0;
  std::vector<uint32_t> cats_;
  uint64_t nextNodeId_;
  matter::crypto::P256Keypair rootKeypair_;
  matter::crypto::P256Keypair intermediateKeypair_;
  matter::PersistentStorageDelegate* storage_ = nullptr;
  bool noIca_ = false;
  bool initialized_ = false;
};

}  // namespace unified

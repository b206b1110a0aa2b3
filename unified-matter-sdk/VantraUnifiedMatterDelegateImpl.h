#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "unified-matter-sdk/ReadClientTable.h"
#include "unified-matter-sdk/credentials/CertifiedDACVerifier.h"
#include "unified-matter-sdk/credentials/RevocationCheckBridge.h"
#include "unified-matter-sdk/credentials/TrustStoreBridge.h"
#include "unified-matter-sdk/credentials/VantraCredentialsIssuer.h"
#include "unified-matter-sdk/icd/ICDCheckInDelegate.h"
#include "platform/matter/app/AttributePersistence.h"
#include "platform/matter/app/IcdClientStorage.h"
#include "platform/matter/controller/DeviceCommissioner.h"
#include "platform/matter/credentials/GroupDataProvider.h"
#include "platform/matter/credentials/OperationalStores.h"
#include "platform/matter/crypto/P256Keypair.h"
#include "platform/matter/icd/CheckInHandler.h"
#include "platform/matter/storage/ExamplePersistentStorage.h"

namespace unified {

class OTANotificationDelegate;
class FileIODelegate;

// The controller's settings, written by the controller-initialisation handler before the factory
// and commissioner are set up.
struct ControllerSettings {
  // The maker's own vendor id in the test range until one is assigned.
  static constexpr uint16_t kDefaultVendorId = 0xFFF1;
  uint16_t listenPort = 5540;
  uint16_t vendorId = kDefaultVendorId;
  uint64_t issuerIndex = 0;
  uint64_t fabricId = 0;
  uint64_t nodeId = 0;
  std::vector<uint32_t> cats;  // at most three
  bool enableCdTestKey = false;
  bool allowDevelopmentProduct = false;
  bool enableServerInteractions = false;
};

// Owns the Matter controller objects: credentials issuer, commissioner, stores, controller
// storage, ICD state and the read-client table. Stack set-up and teardown run on the daemon's
// main thread (through the facade); every other operation only on the Matter thread.
class VantraUnifiedMatterDelegateImpl {
 public:
  static constexpr uint32_t kCertificateValiditySeconds = 315360000;  // ten years of 365 days

  VantraUnifiedMatterDelegateImpl();
  ~VantraUnifiedMatterDelegateImpl();

  // Main thread. Stack set-up: the crash handlers (a failure is only logged), memory, BLE as
  // central on adapter 0, the stack (once per process), then the Matter thread. Returns the first
  // error.
  matter::Error setUpStack();
  // Main thread. See VantraUnifiedMatterDelegate::Shutdown.
  void tearDown();

  // The controller storage, created and opened on first use. storageStatus() tells whether it
  // opened: a storage that failed to open refuses all use and keeps its file untouched.
  matter::ExamplePersistentStorage* getStorage();
  matter::Error storageStatus();
  // Brings the device-controller factory up once; later calls only log that it is done.
  matter::Error initDeviceFactory();
  // Sets the commissioner up once (credentials, group keys, ICD check-in handling, access
  // control); later calls only log.
  matter::Error initCommissioner();
  // The issuer's Initialize with `issuerIndex` over the controller storage; its result.
  matter::Error InitializeCredentialsIssuer(uint64_t issuerIndex);

  // Stores the host's OTA offer for `nodeId` (download status `kind`, above 4 stored as 4; image
  // file; query delay, apply action and apply delay) with the controller's node id as the
  // provider's, creating the node's record when needed; with `clear` removes the record instead
  // (kNotFound without one). Failures are logged where they arose and returned.
  matter::Error applyOtaOffer(uint64_t nodeId, uint8_t kind, const std::string& imagePath, uint32_t queryDelay,
                              uint8_t applyAction, uint32_t applyDelay, bool clear);

  // The read-client table's operations.
  matter::Error registerReadClient(uint32_t readClientId, ReadClientHandle* handle);
  matter::Error removeReadClient(uint32_t readClientId, bool release);
  // Ends read clients: one (by readClientId), all of `nodeId` (readClientId 0), or all (both 0).
  matter::Error destroyReadClients(uint64_t nodeId, uint32_t readClientId);
  // Forgets what the controller keeps of `nodeId` on its fabric, whatever the node itself still
  // holds: its session, its read clients and subscriptions (also one waiting to resubscribe) and
  // its ICD registration with the key (removed from the storage). Nothing before the commissioner
  // is set up; a storage failure is logged and leaves the registration.
  void forgetNode(uint64_t nodeId);

  ControllerSettings& settings() { return settings_; }
  matter::controller::DeviceCommissioner& commissioner() { return commissioner_; }
  VantraCredentialsIssuer* credentialsIssuer() { return &issuer_; }
  const matter::credentials::GroupDataProvider& groupDataProvider() const { return groupData_; }
  matter::app::DefaultICDClientStorage& icdClientStorage() { return icdClientStorage_; }
  const matter::app::DefaultICDClientStorage& icdClientStorage() const { return icdClientStorage_; }
  // Where the device network delivers check-in messages; handles them once the commissioner is
  // set up.
  matter::icd::CheckInHandler& checkInHandler() { return checkInHandler_; }
  const ReadClientTable& readClients() const { return readClients_; }
  bool factoryInitialized() const { return factoryInitialized_; }
  bool commissionerInitialized() const { return commissionerInitialized_; }
  // The attestation trust store and revocation delegate the commissioner set-up chose.
  const matter::credentials::AttestationTrustStore* attestationTrustStore() const { return attestationTrustStore_; }
  matter::credentials::DeviceAttestationRevocationDelegate* revocationDelegate() const { return revocationDelegate_; }
  // The verifier the last commissioner set-up made (null before, or when it could not be made).
  CertifiedDACVerifier* deviceAttestationVerifier() const { return attestationVerifier_.get(); }

  // Delegates handed over by the facade (not owned).
  TrustStoreDelegate* trustStoreDelegate = nullptr;
  RevocationCheckDelegate* revocationCheckDelegate = nullptr;
  OTANotificationDelegate* otaNotificationDelegate = nullptr;
  FileIODelegate* fileIODelegate = nullptr;

  // The listener told of completed check-ins (not owned; null: they are only logged). Safe from
  // any thread.
  void setICDCheckInListener(ICDCheckInListener* listener) { checkInDelegate_.setListener(listener); }

 private:
  // The teardown steps that touch Matter-thread state; run on the Matter thread.
  void tearDownOnMatterThread();
  // Factory set-up from the attribute-persistence provider on, once both stores are bound.
  matter::Error initFactoryOverStores(matter::ExamplePersistentStorage* storage);
  // Hands the device network the controller's certificates (DER), its key pair and the IPK, which
  // its operational sessions need.
  matter::Error giveNetworkOperationalIdentity(std::vector<uint8_t> rcac, std::vector<uint8_t> icac,
                                               std::vector<uint8_t> noc);
  // The last commissioner set-up steps: group keys with the IPK, and the ICD fabric.
  matter::Error installFabricKeys();
  // The ICD check-in delegate and the stack's check-in handler over the ICD client storage.
  matter::Error initCheckInHandling();
  // The OTA provider on endpoint 0 with the host's delegates, and the server that takes the
  // devices' requests to it.
  void initOtaProvider();

  VantraCredentialsIssuer issuer_;
  matter::controller::DeviceCommissioner commissioner_;
  matter::credentials::PersistentStorageOperationalKeystore operationalKeystore_;
  matter::credentials::PersistentStorageOpCertStore opCertStore_;
  matter::app::DefaultAttributePersistenceProvider attributePersistence_;
  matter::credentials::SessionKeystore sessionKeystore_;
  matter::credentials::GroupDataProvider groupData_;
  matter::app::DefaultICDClientStorage icdClientStorage_;
  ICDCheckInDelegate checkInDelegate_;
  matter::icd::CheckInHandler checkInHandler_;
  matter::crypto::P256Keypair controllerKeypair_;
  ControllerSettings settings_;
  std::unique_ptr<matter::ExamplePersistentStorage> storage_;
  matter::Error storageStatus_;

  const matter::credentials::AttestationTrustStore* attestationTrustStore_ = nullptr;
  std::unique_ptr<TrustStoreBridge> ownedTrustStoreBridge_;
  matter::credentials::DeviceAttestationRevocationDelegate* revocationDelegate_ = nullptr;
  std::unique_ptr<RevocationCheckBridge> ownedRevocationBridge_;
  std::unique_ptr<CertifiedDACVerifier> attestationVerifier_;

  ReadClientTable readClients_;
  bool factoryInitialized_ = false;
  bool commissionerInitialized_ = false;
};

}  // namespace unified

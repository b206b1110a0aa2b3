#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "platform/matter/app/AttributePersistence.h"
#include "platform/matter/app/InteractionModelEngine.h"
#include "platform/matter/controller/DeviceCommissioner.h"
#include "platform/matter/credentials/DeviceAttestationVerifier.h"
#include "platform/matter/credentials/GroupDataProvider.h"
#include "platform/matter/credentials/OperationalStores.h"
#include "platform/matter/crypto/P256Keypair.h"
#include "platform/matter/storage/PersistentStorageDelegate.h"

namespace matter::controller {

// The stack-wide objects a controller runs on. Pointers are not owned and must outlive the stack.
struct FactoryInitParams {
  PersistentStorageDelegate* fabricIndependentStorage = nullptr;
  credentials::GroupDataProvider* groupDataProvider = nullptr;
  credentials::SessionKeystore* sessionKeystore = nullptr;
  credentials::PersistentStorageOperationalKeystore* operationalKeystore = nullptr;
  credentials::PersistentStorageOpCertStore* opCertStore = nullptr;
  app::DataModelProvider* dataModelProvider = nullptr;
  bool enableServerInteractions = false;
  uint16_t listenPort = 5540;
};

// One commissioner's identity and collaborators. Spans and pointers are read during set-up only,
// except the credentials delegate and the attestation verifier, which the commissioner keeps.
struct SetupParams {
  OperationalCredentialsDelegate* operationalCredentialsDelegate = nullptr;
  credentials::DeviceAttestationVerifier* deviceAttestationVerifier = nullptr;  // null: devices are not attested
  crypto::P256Keypair* operationalKeypair = nullptr;
  bool hasExternallyOwnedOperationalKeypair = false;
  std::span<const uint8_t> controllerRCAC;
  std::span<const uint8_t> controllerICAC;
  std::span<const uint8_t> controllerNOC;
  uint16_t controllerVendorId = 0;
  bool permitMultiControllerFabrics = false;
  bool enableServerInteractions = false;
  // The fabric leaves the in-memory fabric table at shutdown; it is deleted from storage only
  // when asked.
  bool removeFromFabricTableOnShutdown = true;
  bool deleteFromFabricTableOnShutdown = false;
  std::optional<credentials::FabricIndex> fabricIndex;
};

// Builds the controller stack and its commissioners. Process-wide; only on the Matter thread.
class DeviceControllerFactory {
 public:
  static DeviceControllerFactory& getInstance();

  // Brings up the stack-wide state (exchange manager, interaction-model engine).
  // kInvalidArgument when a required pointer is missing; kIncorrectState when already done.
  Error init(const FactoryInitParams& params);
  bool isInitialized() const { return initialized_; }
  const FactoryInitParams& initParams() const { return params_; }
  // Ends the stack-wide state; commissioners set up before must be shut down first. init() may
  // then run again.
  void shutdown();

  // Sets `commissioner` up. With an RCAC it must get a NOC (and may get an ICAC) that chain to it
  // and carry the fabric and node ids, and the key pair whose public key the NOC holds: the
  // commissioner then joins that fabric (index 1) and its compressed fabric id is derived from the
  // root key. Without credentials it has no fabric. kIncorrectState before init();
  // kInvalidArgument for incomplete credentials; kCertificateNotTrusted for a broken chain.
  Error setupCommissioner(const SetupParams& params, DeviceCommissioner& commissioner);

  // Null before init().
  app::InteractionModelEngine* interactionModelEngine() const { return engine_.get(); }
  messaging::ExchangeManager* exchangeManager() const { return exchangeManager_.get(); }

  // Test faults: the next init or setupCommissioner fails with `error`.
  void failNextInit(Error error) { initFailure_ = error; }
  void failNextSetupCommissioner(Error error) { setupFailure_ = error; }

 private:
  DeviceControllerFactory() = default;

  bool initialized_ = false;
  FactoryInitParams params_;
  std::unique_ptr<messaging::ExchangeManager> exchangeManager_;
  std::unique_ptr<app::InteractionModelEngine> engine_;
  std::optional<Error> initFailure_;
  std::optional<Error> setupFailure_;
};

}  // namespace matter::controller

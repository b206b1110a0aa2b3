/*
 * Owns the exchange manager and interaction-model engine that commissioners run on, and fills in
 * commissioners supplied by the caller. A successful init() has to come before
 * setupCommissioner(), which checks the credentials, derives the fabric identity from them and
 * only then writes the commissioner's fields. Each commissioner gets a raw pointer to the
 * factory's exchange manager, so that pointer dangles if shutdown() runs while the commissioner
 * still uses it.
 */
#include "platform/matter/controller/DeviceControllerFactory.h"

#include "platform/matter/crypto/MatterCertificates.h"

namespace matter::controller {
namespace {

// Used only when SetupParams carries no fabric index of its own.
constexpr credentials::FabricIndex kControllerFabricIndex = 1;

// Hands out an armed failure once and disarms it, so the call after the failing one runs normally.
// With nothing armed, `out` is left untouched.
template <typename T>
bool takeFailure(std::optional<T>& failure, Error& out) {
  if (!failure) return false;
  out = *failure;
  failure.reset();
  return true;
}

// Checks the chain NOC -> (ICAC ->) RCAC and reads the controller's identity from it.
Error readFabricIdentity(const SetupParams& params, uint64_t& fabricId, NodeId& nodeId, uint64_t& compressedFabricId,
                         crypto::P256PublicKey& nocPublicKey) {
  if (params.controllerNOC.empty() || params.operationalKeypair == nullptr ||
      params.operationalCredentialsDelegate == nullptr) {
    return Error(errors::kInvalidArgument);
  }
  // Without an ICAC the root must have signed the NOC directly; with one, both links are checked,
  // NOC by ICAC and ICAC by RCAC.
  const auto nocIssuer = params.controllerICAC.empty() ? params.controllerRCAC : params.controllerICAC;
  if (!crypto::isSignedBy(params.controllerNOC, nocIssuer) ||
      (!params.controllerICAC.empty() && !crypto::isSignedBy(params.controllerICAC, params.controllerRCAC))) {
    return Error(errors::kCertificateNotTrusted);
  }
  crypto::MatterDistinguishedName subject;
  crypto::P256PublicKey rootKey{};
  if (Error e = crypto::extractSubjectDN(params.controllerNOC, subject); !e.ok()) return e;
  if (!subject.fabricId || !subject.nodeId) return Error(errors::kInvalidArgument);
  if (Error e = crypto::extractPublicKey(params.controllerNOC, nocPublicKey); !e.ok()) return e;
  // The NOC must certify the very key pair the controller will sign with, otherwise it could not
  // prove ownership of its own certificate.
  if (nocPublicKey != params.operationalKeypair->pubkey()) return Error(errors::kInvalidArgument);
  if (Error e = crypto::extractPublicKey(params.controllerRCAC, rootKey); !e.ok()) return e;
  fabricId = *subject.fabricId;
  nodeId = *subject.nodeId;
  return crypto::generateCompressedFabricId(rootKey, fabricId, compressedFabricId);
}

}  // namespace

DeviceControllerFactory& DeviceControllerFactory::getInstance() {
  static DeviceControllerFactory instance;
  return instance;
}

Error DeviceControllerFactory::init(const FactoryInitParams& params) {
  // Taken before the state check, so an armed failure is used up even if the factory is already
  // initialized.
  if (Error failure; takeFailure(initFailure_, failure)) return failure;
  if (initialized_) return Error(errors::kIncorrectState);
  if (params.fabricIndependentStorage == nullptr || params.groupDataProvider == nullptr ||
      params.sessionKeystore == nullptr || params.operationalKeystore == nullptr || params.opCertStore == nullptr ||
      params.dataModelProvider == nullptr) {
    return Error(errors::kInvalidArgument);
  }
  // Stored only after every check has passed, so a rejected init() changes no state.
  params_ = params;
  exchangeManager_ = std::make_unique<messaging::ExchangeManager>();
  engine_ = std::make_unique<app::InteractionModelEngine>();
  initialized_ = true;
  return Error();
}

void DeviceControllerFactory::shutdown() {
  // Released in the reverse order of creation in init(). Armed test failures are not cleared here.
  engine_.reset();
  exchangeManager_.reset();
  params_ = {};
  initialized_ = false;
}

Error DeviceControllerFactory::setupCommissioner(const SetupParams& params, DeviceCommissioner& commissioner) {
  if (Error failure; takeFailure(setupFailure_, failure)) return failure;
  if (!initialized_) return Error(errors::kIncorrectState);
  uint64_t fabricId = 0;
  uint64_t compressedFabricId = 0;
  NodeId nodeId = 0;
  crypto::P256PublicKey operationalKey{};
  credentials::FabricIndex fabricIndex = credentials::kUndefinedFabricIndex;
  // An empty RCAC skips the credential checks altogether: the ids stay 0 and the index stays
  // kUndefinedFabricIndex.
  if (!params.controllerRCAC.empty()) {
    if (Error e = readFabricIdentity(params, fabricId, nodeId, compressedFabricId, operationalKey); !e.ok()) return e;
    fabricIndex = params.fabricIndex.value_or(kControllerFabricIndex);
  }
  // Comes after the last early return, so a rejected set-up leaves the commissioner as it was,
  // while an accepted one ends its previous use first.
  commissioner.shutdown();
  commissioner.fabricIndex_ = fabricIndex;
  commissioner.fabricId_ = fabricId;
  commissioner.compressedFabricId_ = compressedFabricId;
  commissioner.nodeId_ = nodeId;
  commissioner.vendorId_ = params.controllerVendorId;
  commissioner.enableServerInteractions_ = params.enableServerInteractions;
  commissioner.permitMultiControllerFabrics_ = params.permitMultiControllerFabrics;
  commissioner.operationalPublicKey_ = operationalKey;
  // Cleared first so that a commissioner set up again without an RCAC does not keep its earlier
  // root key.
  commissioner.rootPublicKey_.clear();
  if (crypto::P256PublicKey rootKey{}; !params.controllerRCAC.empty() && crypto::extractPublicKey(params.controllerRCAC, rootKey).ok()) {
    commissioner.rootPublicKey_.assign(rootKey.begin(), rootKey.end());
  }
  commissioner.credentialsDelegate_ = params.operationalCredentialsDelegate;
  commissioner.attestationVerifier_ = params.deviceAttestationVerifier;
  commissioner.exchangeManager_ = exchangeManager_.get();
  exchangeManager_->setNetwork(commissioner.network_);
  commissioner.initialized_ = true;
  return Error();
}

}  // namespace matter::controller

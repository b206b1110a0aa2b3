#include "unified-matter-sdk/VantraUnifiedMatterDelegateImpl.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <new>

#include "unified-matter-sdk/access_control/VantraUnifiedMatterSDKAccessControl.h"
#include "unified-matter-sdk/ota/OTAProvider.h"
#include "unified-matter-sdk/ota/OTAState.h"
#include "unified-matter-sdk/util/Backtrace.h"
#include "platform/matter/app/InteractionServer.h"
#include "platform/matter/controller/DeviceControllerFactory.h"
#include "platform/matter/core/Logging.h"
#include "platform/matter/credentials/TestAttestationTrustStore.h"
#include "platform/matter/network/DeviceNetwork.h"
#include "platform/matter/system/PlatformManager.h"
#include "platform/matter/system/StackInit.h"

namespace unified {
namespace {

namespace errors = matter::errors;
using matter::Error;
using matter::controller::DeviceControllerFactory;
using matter::system::PlatformMgr;

constexpr const char* kModule = "Controller";
constexpr size_t kCertificateBufferSize = VantraCredentialsIssuer::kCertificateBufferSize;
constexpr uint16_t kOtaProviderEndpoint = 0;

// The stack is initialised once per process, whatever happens to the controller afterwards.
std::atomic<bool> gStackInitialized{false};

// Used only inside assert, which expands to nothing when NDEBUG is defined; maybe_unused keeps
// such builds free of a warning.
[[maybe_unused]] bool onMatterThread() { return PlatformMgr().isEventLoopThread(); }

// Scheduled work carries a single intptr_t, so the handle's pointer travels as that integer and is
// cast back here.
void releaseReadClient(intptr_t argument) { reinterpret_cast<ReadClientHandle*>(argument)->release(); }

}  // namespace

VantraUnifiedMatterDelegateImpl::VantraUnifiedMatterDelegateImpl()
    : issuer_(kCertificateValiditySeconds, /*nextNodeId=*/1) {}

VantraUnifiedMatterDelegateImpl::~VantraUnifiedMatterDelegateImpl() = default;

Error VantraUnifiedMatterDelegateImpl::setUpStack() {
  (void)installCrashHandlers();  // a failure is logged there and does not stop the set-up
  if (Error e = matter::system::memoryInit(); !e.ok()) return e;
  if (Error e = matter::ble::BLEMgr().configureBle(/*adapterId=*/0, /*isCentral=*/true); !e.ok()) {
    matter::logging::logFailure(kModule, e);
    return e;
  }
  // The flag is set only after initChipStack succeeds, so a failed attempt can be repeated. A
  // second controller in the same process skips this block but still starts the event loop below.
  if (!gStackInitialized) {
    if (Error e = PlatformMgr().initChipStack(); !e.ok()) return e;
    gStackInitialized = true;
  }
  return PlatformMgr().startEventLoopTask();
}

void VantraUnifiedMatterDelegateImpl::tearDown() {
  // Access control, the read clients and the ICD state belong to the Matter thread: change them
  // there, while it runs, so that no check or check-in in flight meets them half torn down.
  PlatformMgr().runOnEventLoopAndWait([this] {
    ShutdownAccessControl();
    tearDownOnMatterThread();
  });
  // Runs the releases posted above before the thread ends.
  PlatformMgr().stopEventLoopTask();
  // Comes after the loop has stopped, so no work on the Matter thread can still be using the
  // commissioner.
  commissioner_.shutdown();
}

void VantraUnifiedMatterDelegateImpl::tearDownOnMatterThread() {
  // Entries still in the table were never destroyed by their owner. Each is logged, even one with
  // a null handle, and its release is posted to the loop instead of running inside the drain.
  readClients_.drain([](uint32_t, ReadClientHandle* handle) {
    MATTER_LOG_ERROR(kModule, "Warning: ReadClient was not properly destroyed before teardown");
    if (handle == nullptr) return;
    // Without a running loop nothing else can run the release, so it runs here.
    if (!PlatformMgr().scheduleWork(releaseReadClient, reinterpret_cast<intptr_t>(handle)).ok()) handle->release();
  });
  // The handler goes first because it was initialised with a pointer to the ICD storage that is
  // shut down next.
  checkInHandler_.shutdown();
  icdClientStorage_.shutdown();
  GetOTAState().ClearAllStates();
  GetOTAProvider().sender().Shutdown();
  matter::app::interactionServer().stop();
}

// Needs a commissioner that is already set up, since the interaction server is started on its
// exchange manager. The delegate pointers are handed over as they stand at this moment, and the
// server starts last, once the provider is registered on its endpoint.
void VantraUnifiedMatterDelegateImpl::initOtaProvider() {
  GetOTAProvider().setDelegates(otaNotificationDelegate, fileIODelegate);
  matter::app::clusters::OTAProvider::SetDelegate(kOtaProviderEndpoint, &GetOTAProvider());
  GetOTAState().setFileIODelegate(fileIODelegate);
  matter::app::interactionServer().start(matter::network::deviceNetwork(), commissioner_.exchangeMgr());
}

Error VantraUnifiedMatterDelegateImpl::applyOtaOffer(uint64_t nodeId, uint8_t kind, const std::string& imagePath,
                                                     uint32_t queryDelay, uint8_t applyAction, uint32_t applyDelay,
                                                     bool clear) {
  OTANodeState state;
  // The lookup serves to report a missing record: clearing a node that has none logs and returns
  // the lookup's error, and RemoveNodeState is not reached.
  if (clear) {
    if (Error e = GetOTAState().GetNodeState(nodeId, state); !e.ok()) {
      matter::logging::logFailure(kModule, e);
      return e;
    }
    return GetOTAState().RemoveNodeState(nodeId);
  }
  // The fetched state is not used further; the call makes sure a record exists for ApplyOffer to
  // fill in.
  if (Error e = GetOTAState().GetOrCreateNodeState(nodeId, state); !e.ok()) {
    matter::logging::logFailure(kModule, e);
    return e;
  }
  return GetOTAState().ApplyOffer({nodeId, kind, imagePath, queryDelay, applyAction, applyDelay}, settings_.nodeId);
}

matter::ExamplePersistentStorage* VantraUnifiedMatterDelegateImpl::getStorage() {
  // The object is kept even when init fails, so the file is opened once and a failure is not
  // retried. The pointer returned is therefore no proof of success; storageStatus() gives the
  // outcome.
  if (!storage_) {
    storage_ = std::make_unique<matter::ExamplePersistentStorage>();
    storageStatus_ = storage_->init();
  }
  return storage_.get();
}

Error VantraUnifiedMatterDelegateImpl::storageStatus() {
  // Forces the first open, so that the status returned belongs to a real attempt and not to the
  // default-constructed value.
  getStorage();
  return storageStatus_;
}

Error VantraUnifiedMatterDelegateImpl::initDeviceFactory() {
  assert(onMatterThread());
  if (factoryInitialized_) {
    MATTER_LOG_PROGRESS(kModule, "CHIP device factory already initialized, skipping initialization");
    return Error();
  }
  MATTER_LOG_PROGRESS(kModule, "Initializing device factory. Port: %u, server interactions: %d",
                      settings_.listenPort, settings_.enableServerInteractions);
  // A storage that could not be read holds a fabric we must not replace with a new one.
  if (Error e = storageStatus(); !e.ok()) return e;
  matter::ExamplePersistentStorage* storage = getStorage();
  // The keystore is bound before the certificate store, so if the second fails only the first has
  // to be undone.
  if (Error e = operationalKeystore_.init(storage); !e.ok()) return e;
  if (Error e = opCertStore_.init(storage); !e.ok()) {
    operationalKeystore_.finish();
    return e;
  }
  // From here on a failure unbinds both stores again, so that a later request can retry.
  Error result = initFactoryOverStores(storage);
  if (!result.ok()) {
    opCertStore_.finish();
    operationalKeystore_.finish();
    return result;
  }
  factoryInitialized_ = true;
  return Error();
}

Error VantraUnifiedMatterDelegateImpl::initFactoryOverStores(matter::ExamplePersistentStorage* storage) {
  if (Error e = attributePersistence_.init(storage); !e.ok()) return e;
  matter::app::setAttributePersistenceProvider(&attributePersistence_);
  // Group data gets its storage and session keystore before init(), which runs on top of both.
  groupData_.setStorageDelegate(storage);
  groupData_.setSessionKeystore(&sessionKeystore_);
  if (Error e = groupData_.init(); !e.ok()) return e;

  matter::controller::FactoryInitParams params;
  params.fabricIndependentStorage = storage;
  params.groupDataProvider = &groupData_;
  params.sessionKeystore = &sessionKeystore_;
  params.operationalKeystore = &operationalKeystore_;
  params.opCertStore = &opCertStore_;
  // The settings are read here once. After a successful set-up initDeviceFactory returns early, so
  // a listen port changed later does not reach the running factory.
  params.enableServerInteractions = settings_.enableServerInteractions;
  params.listenPort = settings_.listenPort;
  params.dataModelProvider = matter::app::codegenDataModelProvider(storage);
  return DeviceControllerFactory::getInstance().init(params);
}

Error VantraUnifiedMatterDelegateImpl::InitializeCredentialsIssuer(uint64_t issuerIndex) {
  return issuer_.Initialize(issuerIndex, getStorage());
}

// Expects initDeviceFactory to have succeeded, because installFabricKeys writes into group data
// that is initialised only there. The done flag is set at the very end, so a call after a failure
// runs all the steps again.
Error VantraUnifiedMatterDelegateImpl::initCommissioner() {
  assert(onMatterThread());
  if (commissionerInitialized_) {
    MATTER_LOG_PROGRESS(kModule, "CHIP commissioner initialized, skipping initialization");
    return Error();
  }
  MATTER_LOG_PROGRESS(kModule, "Initializing CHIP commissioner fabric: 0x%016lX, node: 0x%016lX, vendor: 0x%04X",
                      static_cast<unsigned long>(settings_.fabricId), static_cast<unsigned long>(settings_.nodeId),
                      settings_.vendorId);
  // The choice is made once and kept for later attempts: the host's delegate through an owned
  // bridge if one was set, otherwise the test trust store.
  if (attestationTrustStore_ == nullptr) {
    if (trustStoreDelegate != nullptr) {
      ownedTrustStoreBridge_ = std::make_unique<TrustStoreBridge>(trustStoreDelegate);
      attestationTrustStore_ = ownedTrustStoreBridge_.get();
    } else {
      attestationTrustStore_ = &matter::credentials::getTestAttestationTrustStore();
    }
  }
  // Without a host delegate this stays null, and the verifier is built with a null revocation
  // delegate.
  if (revocationDelegate_ == nullptr && revocationCheckDelegate != nullptr) {
    ownedRevocationBridge_ = std::make_unique<RevocationCheckBridge>(revocationCheckDelegate);
    revocationDelegate_ = ownedRevocationBridge_.get();
  }
  // Made anew on each attempt, so it takes the current values of the two settings flags.
  attestationVerifier_.reset(new (std::nothrow) CertifiedDACVerifier(
      settings_.enableCdTestKey, settings_.allowDevelopmentProduct, attestationTrustStore_, revocationDelegate_));
  if (Error e = icdClientStorage_.init(getStorage(), &sessionKeystore_); !e.ok()) return e;

  std::vector<uint8_t> noc, icac, rcac;
  // Reserving all three buffers up front turns an allocation failure here into kNoMemory instead
  // of an exception leaving the method.
  try {
    noc.reserve(kCertificateBufferSize);
    icac.reserve(kCertificateBufferSize);
    rcac.reserve(kCertificateBufferSize);
  } catch (const std::bad_alloc&) {
    return Error(errors::kNoMemory);
  }
  // A fabric id of 0 means the controller gets no certificates of its own: the issuer steps are
  // skipped, multi-controller fabrics are not permitted, and server interactions stay off even if
  // the settings enable them.
  const bool withCredentials = settings_.fabricId != 0;
  if (withCredentials) {
    MATTER_LOG_PROGRESS(kModule, "Creating NOCChain");
    // The order matters: the issuer is initialised over the storage first, then makes the key
    // pair, and the chain is issued for that key pair.
    if (Error e = InitializeCredentialsIssuer(settings_.issuerIndex); !e.ok()) return e;
    if (Error e = issuer_.generateControllerKeypair(controllerKeypair_); !e.ok()) return e;
    if (Error e = issuer_.GenerateControllerNOCChain(settings_.nodeId, settings_.fabricId, settings_.cats,
                                                     controllerKeypair_, rcac, icac, noc);
        !e.ok()) {
      return e;
    }
  }

  matter::controller::SetupParams params;
  params.operationalCredentialsDelegate = &issuer_;
  params.deviceAttestationVerifier = attestationVerifier_.get();
  if (withCredentials) {
    params.operationalKeypair = &controllerKeypair_;
    params.hasExternallyOwnedOperationalKeypair = false;
    params.controllerRCAC = rcac;
    params.controllerICAC = icac;
    params.controllerNOC = noc;
  }
  params.controllerVendorId = settings_.vendorId;
  params.permitMultiControllerFabrics = withCredentials;
  params.enableServerInteractions = withCredentials && settings_.enableServerInteractions;
  if (Error e = DeviceControllerFactory::getInstance().setupCommissioner(params, commissioner_); !e.ok()) return e;
  commissioner_.setDeviceNetwork(&matter::network::deviceNetwork());
  if (withCredentials) {
    // The certificate vectors are moved away only now, because params was filled from them and
    // setupCommissioner has finished with it.
    if (Error e = giveNetworkOperationalIdentity(std::move(rcac), std::move(icac), std::move(noc)); !e.ok()) return e;
  }
  if (Error e = installFabricKeys(); !e.ok()) return e;
  if (Error e = initCheckInHandling(); !e.ok()) return e;
  initOtaProvider();
  InitAccessControl();
  commissionerInitialized_ = true;
  return Error();
}

Error VantraUnifiedMatterDelegateImpl::giveNetworkOperationalIdentity(std::vector<uint8_t> rcac,
                                                                      std::vector<uint8_t> icac,
                                                                      std::vector<uint8_t> noc) {
  matter::network::OperationalIdentity identity;
  identity.rcac = std::move(rcac);
  identity.icac = std::move(icac);
  identity.noc = std::move(noc);
  identity.fabricId = settings_.fabricId;
  identity.nodeId = settings_.nodeId;
  identity.fabricIndex = commissioner_.getFabricIndex();
  identity.ipk.resize(VantraCredentialsIssuer::kIpkLength);
  // The steps are chained on e instead of returning early, so the IPK copy below is overwritten
  // whether they succeed or fail.
  Error e = issuer_.GetIPK(identity.ipk);
  if (e.ok()) e = matter::network::deviceNetwork().setOperationalIdentity(identity, controllerKeypair_);
  std::fill(identity.ipk.begin(), identity.ipk.end(), 0);
  return e;
}

Error VantraUnifiedMatterDelegateImpl::installFabricKeys() {
  const auto fabricIndex = commissioner_.getFabricIndex();
  const uint64_t compressedFabricId = commissioner_.getCompressedFabricId();
  std::array<uint8_t, 8> compressedFabricIdBytes{};
  for (size_t i = 0; i < compressedFabricIdBytes.size(); ++i) {
    // Writes the id most significant byte first. For 0x1122334455667788, i = 0 shifts by 56 and
    // stores 0x11, and i = 7 shifts by 0 and stores 0x88.
    compressedFabricIdBytes[i] = static_cast<uint8_t>(compressedFabricId >> (56 - 8 * i));
  }
  if (Error e = matter::credentials::writeTestGroupData(groupData_, fabricIndex, compressedFabricIdBytes); !e.ok()) {
    return e;
  }
  matter::credentials::KeySet ipkSet;
  ipkSet.keysetId = matter::credentials::GroupDataProvider::kIdentityProtectionKeySetId;
  ipkSet.epochKeys.resize(1);
  if (Error e = issuer_.GetIPK(ipkSet.epochKeys[0].key); !e.ok()) return e;
  Error stored = groupData_.setKeySet(fabricIndex, compressedFabricIdBytes, ipkSet);
  // Wiped before the result is checked, so a failed store does not leave the key in this local set
  // either.
  ipkSet.epochKeys[0].key.fill(0);
  if (!stored.ok()) return stored;
  return icdClientStorage_.updateFabricList(fabricIndex);
}

Error VantraUnifiedMatterDelegateImpl::initCheckInHandling() {
  matter::app::InteractionModelEngine* engine = DeviceControllerFactory::getInstance().interactionModelEngine();
  // The delegate is initialised first because the handler is given a pointer to it.
  if (Error e = checkInDelegate_.Init(&icdClientStorage_, engine); !e.ok()) return e;
  if (Error e = checkInHandler_.init(commissioner_.exchangeMgr(), &icdClientStorage_, &checkInDelegate_, engine); !e.ok()) {
    return e;
  }
  // Check-ins the devices send reach the handler under the controller's fabric.
  commissioner_.network().setCheckInReceiver([this](const matter::network::ScopedNodeId& peer, uint32_t counter) {
    // The registration is looked up with the sender's node id but the controller's own fabric
    // index, read for each message. Errors are only logged, since the receiver has no caller to
    // return them to.
    const matter::app::ScopedNodeId registration{peer.nodeId, commissioner_.getFabricIndex()};
    if (Error e = checkInHandler_.onCheckInMessage(registration, counter); !e.ok()) {
      MATTER_LOG_ERROR(kModule, "Check-in of node 0x%lx dropped: %s", static_cast<unsigned long>(peer.nodeId),
                       e.text().c_str());
    }
  });
  return Error();
}

Error VantraUnifiedMatterDelegateImpl::registerReadClient(uint32_t readClientId, ReadClientHandle* handle) {
  assert(onMatterThread());
  return readClients_.registerReadClient(readClientId, handle);
}

Error VantraUnifiedMatterDelegateImpl::removeReadClient(uint32_t readClientId, bool release) {
  assert(onMatterThread());
  return readClients_.removeReadClient(readClientId, release);
}

// A nonzero readClientId takes precedence: with node 5 and client 7, only client 7 is ended, and
// the node id used is the one in its handle, not the argument.
Error VantraUnifiedMatterDelegateImpl::destroyReadClients(uint64_t nodeId, uint32_t readClientId) {
  assert(onMatterThread());
  matter::app::InteractionModelEngine* engine = DeviceControllerFactory::getInstance().interactionModelEngine();
  if (engine == nullptr) return Error(errors::kIncorrectState);
  const auto fabricIndex = commissioner_.getFabricIndex();
  if (readClientId != 0) {
    ReadClientHandle* handle = readClients_.find(readClientId);
    if (handle == nullptr) return Error(errors::kNotFound);
    // Subscription id 0 means the engine has no subscription to end, so the entry is removed and
    // released directly. Otherwise the engine is asked to shut the subscription down, and this
    // method leaves the table alone.
    if (handle->subscriptionId() == 0) return removeReadClient(readClientId, /*release=*/true);
    return engine->shutdownSubscription({handle->nodeId(), fabricIndex}, handle->subscriptionId());
  }
  if (nodeId != 0) {
    // The 64-bit id is printed as two 32-bit halves: 0x0000000100000002 appears as
    // 0000000100000002.
    MATTER_LOG_PROGRESS(kModule, "[N: %08X%08X] Destroying all read clients", static_cast<uint32_t>(nodeId >> 32),
                        static_cast<uint32_t>(nodeId));
    // Succeeds whatever the engine finds, so a node without subscriptions is not an error here,
    // unlike an unknown readClientId, which gives kNotFound.
    engine->shutdownSubscriptions(fabricIndex, nodeId);
    return Error();
  }
  MATTER_LOG_PROGRESS(kModule, "Destroying all Read Clients");
  engine->shutdownAllSubscriptions();
  return Error();
}

void VantraUnifiedMatterDelegateImpl::forgetNode(uint64_t nodeId) {
  assert(onMatterThread());
  if (!commissionerInitialized_) return;
  (void)destroyReadClients(nodeId, 0);
  // A subscription between two attempts is not with the engine; its read client goes directly.
  for (uint32_t readClientId : readClients_.idsOfNode(nodeId)) (void)removeReadClient(readClientId, /*release=*/true);
  commissioner_.expireSession(nodeId);
  const matter::app::ScopedNodeId registration{nodeId, commissioner_.getFabricIndex()};
  if (Error e = icdClientStorage_.deleteEntry(registration); !e.ok() && e.code() != errors::kNotFound) {
    MATTER_LOG_ERROR(kModule, "Failed to delete ICD entry: %s", e.text().c_str());
  }
}

}  // namespace unified

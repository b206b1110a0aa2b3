/*
 * Stands in for the Matter controller in tests: each request is written to the log with its
 * arguments and then answered by a fixed script instead of a real device. The script is chosen
 * mostly by the node id, which planFor turns into silence, a failure status, a null result or a
 * made-up result. Answers are not given inside the request call; post queues them as work for the
 * Matter thread, so the closures carry copies of what they need from the request. Pairings that
 * wait for a decision are parked in waitingPairings_ until setCommissioningConfig releases them
 * through finishPairing. That map and the getNodeConfig turn counter are the state kept between
 * calls, and both are touched under mutex_.
 */
#include "matter-daemon/tests/ScriptedAdapter.h"

#include <memory>
#include <string>
#include <utility>

#include "matter-daemon/HexText.h"
#include "matter-daemon/rpc/Log.h"
#include "platform/matter/system/PlatformManager.h"
#include "unified-matter-sdk/PairingStatusData.h"

namespace matterd::testing {
namespace {

constexpr const char* kTag = "Scripted";

// Runs `work` on the Matter thread.
void post(std::function<void()> work) {
  // scheduleWork takes a plain function pointer and one integer, so the closure goes on the heap
  // and its address travels as that integer.
  auto* item = new std::function<void()>(std::move(work));
  const matter::Error posted = matter::system::PlatformMgr().scheduleWork(
      [](intptr_t argument) {
        // Takes ownership back before running the work, so the closure is freed even if the work
        // leaves by an exception.
        std::unique_ptr<std::function<void()>> owned(
            reinterpret_cast<std::function<void()>*>(argument));
        (*owned)();
      },
      reinterpret_cast<intptr_t>(item));
  // Work that was refused will not run and cannot free its closure, so it is freed here. The
  // answer it held is dropped, and the caller sees the same silence as with Outcome::never.
  if (!posted.ok()) {
    delete item;
  }
}

// The ways a request can end: no callback at all, a callback with an error status, success with a
// null result pointer, or success with a result. Callbacks that carry a status alone cannot tell
// the last two apart.
enum class Outcome { never, failed, noResult, result };

// The status is nonzero only for Outcome::failed; the other outcomes carry 0.
struct Plan {
  Outcome outcome;
  std::uint32_t status;
};

// Derives the answer from the node id, so a test picks an outcome through the id it sends. The
// order of the checks matters: kNeverAnswer is compared first and so wins even if its upper half
// is set, while an id meant for a later comparison must fit in 32 bits or it is taken for a
// failure.
Plan planFor(std::uint64_t nodeId) {
  if (nodeId == ScriptedAdapter::kNeverAnswer) return {Outcome::never, 0};
  // The upper 32 bits are the status to fail with, and the lower half is free. For example,
  // 0x3200000001 shifted right by 32 gives 0x32, so that request fails with status 0x32.
  if (nodeId >> 32 != 0) return {Outcome::failed, static_cast<std::uint32_t>(nodeId >> 32)};
  if (nodeId == ScriptedAdapter::kNoResult) return {Outcome::noResult, 0};
  return {Outcome::result, 0};
}

// Answers a status callback by the script.
void answerStatus(std::uint64_t nodeId, unified::StatusCallback callback) {
  // Outcome::noResult and Outcome::result both arrive as status 0 here, since there is no result
  // to leave out.
  const Plan plan = planFor(nodeId);
  if (plan.outcome == Outcome::never) return;
  post([callback, plan] { callback(0, plan.status); });
}

// Answers a result callback by the script; `make` builds the result on the Matter thread.
template <typename Result, typename Callback, typename Make>
void answerResult(std::uint64_t nodeId, Callback callback, Make make) {
  // The plan is made on the calling thread, but `make` runs later, when the request's config may
  // be gone. It must therefore capture by value.
  const Plan plan = planFor(nodeId);
  switch (plan.outcome) {
    case Outcome::never:
      return;
    case Outcome::failed:
    case Outcome::noResult:
      // A failure passes its nonzero status with the null pointer; noResult passes 0 with it,
      // which tests a receiver that looks at the status alone.
      return post([callback, plan] { callback(0, plan.status, nullptr); });
    case Outcome::result:
      return post([callback, make] {
        // The result lives on the stack of this work item, so the pointer is valid only during the
        // callback. A receiver that needs it longer has to copy it.
        const Result result = make();
        callback(0, 0, &result);
      });
  }
}

std::string hex(const unified::Bytes& bytes) { return upperHex(bytes); }

}  // namespace

void ScriptedAdapter::initDeviceController(unified::VantraUnifiedMatterDelegate*,
                                           const unified::InitDeviceControllerConfig* config,
                                           unified::InitDeviceControllerCallback callback,
                                           std::uint64_t) {
  rpc::logInfo(kTag,
               "initDeviceController vendorId=%u nodeId=%lu fabricId=%lu cats=%zu "
               "enableCdTestKey=%d allowDevelopmentProduct=%d port=%u",
               config->vendorId, static_cast<unsigned long>(config->nodeId),
               static_cast<unsigned long>(config->fabricId), config->cats.size(),
               config->enableCdTestKey, config->allowDevelopmentProduct, config->port);
  // The node id in this config goes through the same script as a device's id, so it can make the
  // start of the controller fail or stay unanswered.
  const Plan plan = planFor(config->nodeId);
  if (plan.outcome == Outcome::never) return;
  // The identifier is the sum of two request fields, so a test can tell that both arrived: node 5
  // on fabric 7 gives 12. It is passed along with a failure status too.
  const std::uint64_t identifier = config->nodeId + config->fabricId;
  post([callback, plan, identifier] { callback(0, plan.status, identifier); });
}

void ScriptedAdapter::pair(unified::VantraUnifiedMatterDelegate*, const unified::PairConfig* config,
                           unified::StatusCallback onFinished,
                           unified::PairStatusCallback onProgress, std::uint64_t) {
  // Secrets are logged only by length: the test checks that they arrived, not what they are.
  rpc::logInfo(kTag,
               "pair nodeId=%lu setupCode=%s setupPin=%u discriminator=%u ipAddress=%s "
               "wifiSsid=%s wifiCredentials=%zu threadDataset=%s scanBle=%d attemptWifiScan=%d "
               "attemptThreadScan=%d port=%u notifyUncertified=%d allowUncertified=%d "
               "icdRegistration=%u allowUserActionFlows=%d tcVersion=%u tcAcceptance=%u "
               "useDiscriminator=%d",
               static_cast<unsigned long>(config->nodeId), config->setupCode.c_str(),
               config->setupPin, config->discriminator, config->ipAddress.c_str(),
               config->wifiSsid.c_str(), config->wifiCredentials.size(),
               hex(config->threadDataset).c_str(), config->scanBle, config->attemptWifiScan,
               config->attemptThreadScan, config->port, config->notifyUncertified,
               config->allowUncertified, config->icdRegistration, config->allowUserActionFlows,
               config->tcVersion, config->tcAcceptance, config->useDiscriminator);
  // The node id doubles as the pairing id, under which a waiting pairing is stored and later
  // found.
  const std::uint64_t pairingId = config->nodeId;
  static int device = 0;  // stands for the device being commissioned
  // The ids listed here have their own course and do not go through planFor; other ids reach the
  // default branch and end by the common script without any progress report.
  switch (pairingId) {
    case kAttestation:
    case kStaleAttestation: {
      // Only kAttestation waits for a verdict. Its callback is stored before the report is posted,
      // because the verdict may come back as soon as the report is delivered and finishPairing
      // must find the entry by then.
      if (pairingId == kAttestation) {
        std::lock_guard lock(mutex_);
        waitingPairings_[pairingId] = onFinished;
      }
      post([onFinished, onProgress, pairingId] {
        // Progress data is local to the work item and passed by address, so it is gone once the
        // work ends. The device pointer differs: it refers to a static, so it stays valid when it
        // is handed back later with the verdict.
        unified::AttestationResultData data;
        data.nodeId = pairingId;
        data.device = &device;
        data.result = 0x10;
        onProgress(0, unified::kAttestationResult, 0, &data);
        // The stale pairing fails right after asking for a verdict. Nothing was stored for it, so
        // a verdict that comes afterwards finds no waiting pairing and finishes nothing.
        if (pairingId == kStaleAttestation) onFinished(0, 0x32);
      });
      return;
    }
    case kIcdRegistration: {
      {
        // Stored before the posted report asks for the registration data, for the same reason as
        // with attestation: the reply must find the callback. The lock ends with this block and is
        // not held while posting.
        std::lock_guard lock(mutex_);
        waitingPairings_[pairingId] = onFinished;
      }
      post([onProgress, pairingId] {
        unified::IcdStatusData data;
        data.nodeId = pairingId;
        onProgress(0, unified::kICDRegistrationInfoRequired, 0, &data);
      });
      return;
    }
    case kUnusualProgress:
      // Delivers progress that a receiver may not expect, all in one work item, so no other Matter
      // thread work comes between the reports: a request for credentials without data, the same
      // attestation report twice, then a Wi-Fi scan. The pairing still succeeds, without waiting
      // for any reply.
      post([onFinished, onProgress, pairingId] {
        onProgress(0, unified::kWiFiCredentialsNeeded, 0, nullptr);
        unified::AttestationResultData attestation;
        attestation.nodeId = pairingId;
        attestation.device = &device;
        onProgress(0, unified::kAttestationResult, 0, &attestation);
        onProgress(0, unified::kAttestationResult, 0, &attestation);
        unified::NetworkScanData scan;
        scan.nodeId = pairingId;
        // The list has to be created before an entry can be added; the Thread list of this report
        // is left as constructed.
        scan.wifiNetworks.emplace();
        scan.wifiNetworks->push_back({4, unified::Bytes(32, 's'), unified::Bytes(6, 0xB5), 6, 1, -40});
        onProgress(0, unified::kWiFiScanResult, 0, &scan);
        onFinished(0, 0);
      });
      return;
    case kReportKinds:
      // Runs through the remaining kinds of report in one pairing, first with their data and then
      // some of them again with a null pointer. The receiver has to check the pointer for each
      // kind, not just the kind itself.
      post([onFinished, onProgress, pairingId] {
        unified::FabricCheckData check;
        check.nodeId = check.pairingId = pairingId;
        check.existingNodeId = 0x99;
        onProgress(0, unified::kFabricCheck, 0, &check);
        unified::NetworkScanData threadScan;
        threadScan.nodeId = pairingId;
        threadScan.threadNetworks.emplace(1);
        onProgress(0, unified::kThreadScanResult, 0, &threadScan);
        // A failed scan names its node but fills neither network list; the reason is in the status
        // argument, 0x2F.
        unified::NetworkScanData failedScan;
        failedScan.nodeId = pairingId;
        onProgress(0, unified::kScanFailure, 0x2F, &failedScan);
        unified::IcdStatusData stayActive;
        stayActive.nodeId = pairingId;
        stayActive.promisedActiveDurationMs = 5000;
        onProgress(0, unified::kICDStayActiveComplete, 0, &stayActive);
        onProgress(0, unified::kThreadCredentialsNeeded, 0, nullptr);
        unified::PayloadRefusedData refused;
        refused.nodeId = pairingId;
        onProgress(0, unified::kUserActionRequired, 3, &refused);
        onProgress(0, unified::kFabricCheck, 0, nullptr);
        // The completion report is not the last one: another progress report follows before
        // onFinished, which is what ends the pairing.
        onProgress(0, unified::kPairingComplete, 0, &check);
        onProgress(0, unified::kICDStayActiveComplete, 0, nullptr);
        onFinished(0, 0);
      });
      return;
    default:
      answerStatus(pairingId, std::move(onFinished));
  }
}

// Ends a parked pairing at most once: the callback is taken out of the map under the lock, so a
// second call for the same id finds nothing. An unknown id is ignored without a callback.
void ScriptedAdapter::finishPairing(std::uint64_t pairingId, std::uint32_t status) {
  unified::StatusCallback finished;
  {
    std::lock_guard lock(mutex_);
    auto waiting = waitingPairings_.find(pairingId);
    if (waiting == waitingPairings_.end()) return;
    finished = std::move(waiting->second);
    waitingPairings_.erase(waiting);
  }
  // Posted after the lock is released, and the callback itself runs later with no lock held, so it
  // may start another pairing on this adapter.
  post([finished, status] { finished(0, status); });
}

void ScriptedAdapter::unpairDevice(unified::VantraUnifiedMatterDelegate*,
                                   const std::uint64_t* nodeId, unified::StatusCallback callback,
                                   std::uint64_t) {
  // The id comes by pointer and is read during the call only, so the caller need not keep it alive
  // for the answer.
  rpc::logInfo(kTag, "unpairDevice nodeId=%lu", static_cast<unsigned long>(*nodeId));
  answerStatus(*nodeId, std::move(callback));
}

void ScriptedAdapter::sendCommand(unified::VantraUnifiedMatterDelegate*,
                                  const unified::SendCommandConfig* config,
                                  unified::SendCommandCallback callback, std::uint64_t) {
  // The request must hold at least one command, because front() on an empty vector is undefined.
  // Further commands are counted in the log but not answered.
  const unified::CommandPathData& command = config->commands.front();
  rpc::logInfo(kTag,
               "sendCommand nodeId=%lu commands=%zu endpoint=%u cluster=%u id=%u data=%s "
               "value=%u timedRequest=%d responseTimeoutMs=%u",
               static_cast<unsigned long>(config->nodeId), config->commands.size(),
               command.endpoint, command.cluster, command.id, hex(command.data).c_str(),
               command.value, config->timedRequest, config->responseTimeoutMs);
  const std::uint64_t nodeId = config->nodeId;
  // `command` is a reference into the config, yet capturing it by value copies the whole command,
  // so the answer does not depend on the config's lifetime.
  answerResult<std::vector<unified::CommandPathData>>(nodeId, std::move(callback),
                                                      [nodeId, command] {
    // The response echoes the command's path and data with value reset to 0. For kCommandFails the
    // error sits inside the response, while the callback's own status stays 0, so a receiver has
    // to look at both.
    unified::CommandPathData response = command;
    response.value = 0;
    if (nodeId == kCommandFails) {
      response.data.clear();
      response.status = kCommandStatus;
    }
    // kTwoResponses gets two identical entries for its one answered command; other ids get one.
    return std::vector<unified::CommandPathData>(nodeId == kTwoResponses ? 2 : 1, response);
  });
}

void ScriptedAdapter::setCommissioningConfig(unified::VantraUnifiedMatterDelegate*,
                                             const unified::CommissioningConfig* config,
                                             unified::StatusCallback callback, std::uint64_t) {
  rpc::logInfo(kTag,
               "setCommissioningConfig id=%lu type=%u wifiSsid=%s wifiCredentials=%zu "
               "attestationDevice=%d attestationResult=%u stayActiveDurationMs=%u "
               "checkInNodeId=%lu monitoredSubject=%lu symmetricKey=%zu clientType=%u",
               static_cast<unsigned long>(config->id), config->type, config->wifiSsid.c_str(),
               config->wifiCredentials.size(), config->attestationDevice != nullptr,
               config->attestationResult, config->stayActiveDurationMs,
               static_cast<unsigned long>(config->checkInNodeId),
               static_cast<unsigned long>(config->monitoredSubject), config->symmetricKey.size(),
               config->clientType);
  // The request's own answer is queued before the pairing's, and it is always success, even when
  // no pairing is waiting under the given id.
  post([callback] { callback(0, 0); });
  switch (config->type) {
    case unified::CommissioningConfig::kAttestationVerdict:
      // The attestation verdict itself is only logged. Any verdict for a waiting pairing lets it
      // finish with status 0.
      return finishPairing(config->id, 0);
    case unified::CommissioningConfig::kIcdRegistration:
      // The registration carries no pairing id: it belongs to the one pairing that asked.
      return finishPairing(kIcdRegistration, 0);
    default:
      return;
  }
}

void ScriptedAdapter::stopPairing(unified::VantraUnifiedMatterDelegate*,
                                  const std::uint64_t* nodeId, unified::StatusCallback callback,
                                  std::uint64_t) {
  rpc::logInfo(kTag, "stopPairing nodeId=%lu", static_cast<unsigned long>(*nodeId));
  answerStatus(*nodeId, std::move(callback));
}

void ScriptedAdapter::writeAttributes(unified::VantraUnifiedMatterDelegate*,
                                      const unified::WriteAttributesConfig* config,
                                      unified::WriteAttributesCallback callback, std::uint64_t) {
  std::string writes;
  for (const unified::PathData& write : config->writes) {
    writes += " " + std::to_string(write.endpoint) + "/" + std::to_string(write.cluster) + "/" +
              std::to_string(write.id) + "=" + hex(write.data);
  }
  rpc::logInfo(kTag, "writeAttributes nodeId=%lu timedWriteTimeoutMs=%u responseTimeoutMs=%u%s",
               static_cast<unsigned long>(config->nodeId), config->timedWriteTimeoutMs,
               config->responseTimeoutMs, writes.c_str());
  const std::uint64_t nodeId = config->nodeId;
  // Copied here because the results are built later on the Matter thread, one for each write and
  // in the same order.
  const std::vector<unified::PathData> paths = config->writes;
  answerResult<unified::WriteAttributesResult>(nodeId, std::move(callback), [nodeId, paths] {
    unified::WriteAttributesResult result;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      unified::PathData outcome = paths[i];
      outcome.data.clear();
      // With kWritesFail the first write succeeds and each later one gets its own status, so
      // mixed-up results show. Three writes give 0, 0x88 and 0x89. The callback's overall status
      // is 0 all the same.
      outcome.value = nodeId == kWritesFail && i > 0 ? 0x87 + static_cast<std::uint32_t>(i) : 0;
      result.results.push_back(outcome);
    }
    return result;
  });
}

void ScriptedAdapter::resolveNodeAddress(unified::VantraUnifiedMatterDelegate*,
                                         const unified::ResolveNodeAddressConfig* config,
                                         unified::ResolveNodeAddressCallback callback,
                                         std::uint64_t) {
  rpc::logInfo(kTag,
               "resolveNodeAddress nodeId=%lu compressedFabricId=%lu minLookupTimeMs=%u "
               "maxLookupTimeMs=%u",
               static_cast<unsigned long>(config->nodeId),
               static_cast<unsigned long>(config->compressedFabricId), config->minLookupTimeMs,
               config->maxLookupTimeMs);
  const std::uint64_t nodeId = config->nodeId;
  answerResult<unified::ResolveNodeAddressResult>(nodeId, std::move(callback), [nodeId] {
    unified::ResolveNodeAddressResult result;
    result.nodeId = nodeId;
    // Seven addresses that differ only in their digit, so order and count can be checked. Each
    // starts with 8 characters, such as "fd00::0%", and resize pads it with 'x' to 80, which tests
    // long address text.
    for (int i = 0; i < 7; ++i) {
      std::string address = "fd00::" + std::to_string(i) + "%";
      address.resize(80, 'x');
      result.addresses.push_back(address);
    }
    result.idleRetransmissionIntervalMs = 300;
    result.activeRetransmissionIntervalMs = 100;
    result.activeThresholdMs = 4000;
    result.supportsTcpServer = 1;
    return result;
  });
}

void ScriptedAdapter::getNodeConnectedAddress(unified::VantraUnifiedMatterDelegate*,
                                              const unified::NodeAddressConfig* config,
                                              unified::NodeAddressCallback callback,
                                              std::uint64_t) {
  rpc::logInfo(kTag, "getNodeConnectedAddress nodeId=%lu connectFirst=%d",
               static_cast<unsigned long>(config->nodeId), config->connectFirst);
  const std::uint64_t nodeId = config->nodeId;
  answerResult<unified::NodeAddressResult>(nodeId, std::move(callback), [nodeId] {
    std::string address = "fe80::1%";
    // The 8 characters of the start are padded to 90, longer than the addresses resolveNodeAddress
    // gives.
    address.resize(90, 'e');
    // Both branches are std::uint8_t so that the choice stays a byte; a plain 1 or 0 chosen at run
    // time would be an int, which braces refuse to narrow to a byte.
    return unified::NodeAddressResult{nodeId, nodeId == kFlagged ? std::uint8_t{1} : std::uint8_t{0},
                                      address};
  });
}

void ScriptedAdapter::createReadClient(unified::VantraUnifiedMatterDelegate*,
                                       const unified::CreateReadClientConfig* config,
                                       std::shared_ptr<unified::ReadClientListener> listener,
                                       std::uint64_t) {
  std::string paths;
  for (const unified::PathData& path : config->attributePaths) {
    paths += " attribute " + std::to_string(path.endpoint) + "/" + std::to_string(path.cluster) +
             "/" + std::to_string(path.id);
  }
  for (const unified::EventReport& path : config->eventPaths) {
    paths += " event " + std::to_string(path.endpoint) + "/" + std::to_string(path.cluster) +
             "/" + std::to_string(path.eventId) + " urgent=" +
             std::to_string(path.urgentOrCritical);
  }
  rpc::logInfo(kTag,
               "createReadClient nodeId=%lu readClientId=%u subscribe=%d minEventNumber=%lu "
               "responseTimeoutMs=%u minIntervalFloor=%u maxIntervalCeiling=%u "
               "keepSubscriptions=%d isFabricFiltered=%d isPeerLIT=%d reservedFlag=%u%s",
               static_cast<unsigned long>(config->nodeId), config->readClientId,
               config->subscribe, static_cast<unsigned long>(config->minEventNumber),
               config->responseTimeoutMs, config->minIntervalFloor, config->maxIntervalCeiling,
               config->keepSubscriptions, config->isFabricFiltered, config->isPeerLIT,
               config->reservedFlag, paths.c_str());
  // A read has no result pointer to leave out, so Outcome::noResult takes the same course as
  // Outcome::result.
  const Plan plan = planFor(config->nodeId);
  if (plan.outcome == Outcome::never) return;
  const std::uint32_t readClientId = config->readClientId;
  const bool endsEarly = config->nodeId == kReadEndsEarly || plan.outcome == Outcome::failed;
  // A failure coded in the node id brings its own status; kReadStatus serves the id that ends
  // early by name. The value is used only when endsEarly is true.
  const std::uint32_t status = plan.outcome == Outcome::failed ? plan.status : kReadStatus;
  const bool unusual = config->nodeId == kUnusualReport;
  const bool earlyEvents = config->nodeId == kEarlyEvents;
  // The closure shares ownership of the listener, which keeps it alive until its last report even
  // if the caller lets go of it.
  post([listener, readClientId, endsEarly, status, unusual, earlyEvents] {
    // Here OnDone is the only call, without OnRequestSent before it, so the status it carries is
    // the first answer the reader gets.
    if (endsEarly) {
      listener->OnDone(0, status);
      return;
    }
    listener->OnRequestSent(0, readClientId);
    // Puts one event before the subscription is established and one after it. The numbers 1 and 2
    // let a test see that the early event is neither lost nor delivered out of order.
    if (earlyEvents) {
      unified::EventReport event;
      event.endpoint = 1;
      event.cluster = 6;
      event.data = {0x15, 0x18};
      listener->OnAttributeData(0, {1, 6, 0, {0x08}, 0});
      event.eventNumber = 1;
      listener->OnEventData(0, event);
      listener->OnSubscriptionEstablished(0, 0, 77);
      event.eventNumber = 2;
      listener->OnEventData(0, event);
    }
    if (unusual) {
      // An attribute report with no data and a nonzero last field, followed by an event with its
      // fields filled in, to exercise the parts that ordinary reports leave at zero.
      listener->OnAttributeData(0, {1, 6, 0, {}, 0x586});
      unified::EventReport event;
      event.endpoint = 1;
      event.cluster = 6;
      event.eventId = 2;
      event.priority = 5;
      event.data = {0x15, 0x18};
      event.eventNumber = 9;
      event.timestamp = 1700000000000;
      event.timestampIsEpoch = 1;
      listener->OnEventData(0, event);
    }
    // The end of an answered read is not a second answer.
    listener->OnDone(0, 0);
  });
}

void ScriptedAdapter::destroyReadClient(unified::VantraUnifiedMatterDelegate*,
                                        const unified::DestroyReadClientConfig* config,
                                        unified::StatusCallback callback, std::uint64_t) {
  rpc::logInfo(kTag, "destroyReadClient nodeId=%lu readClientId=%u",
               static_cast<unsigned long>(config->nodeId), config->readClientId);
  // Answers by the node id alone; no record of read clients is kept, so the readClientId is not
  // checked against earlier calls.
  answerStatus(config->nodeId, std::move(callback));
}

void ScriptedAdapter::offerOtaImage(unified::VantraUnifiedMatterDelegate*,
                                    const unified::OtaOfferConfig* config,
                                    unified::StatusCallback callback, std::uint64_t) {
  rpc::logInfo(kTag,
               "offerOtaImage nodeId=%lu kind=%u imagePath=%s queryDelay=%u applyAction=%u "
               "applyDelay=%u clear=%u",
               static_cast<unsigned long>(config->nodeId), config->kind,
               config->imagePath.c_str(), config->queryDelay, config->applyAction,
               config->applyDelay, config->clear);
  answerStatus(config->nodeId, std::move(callback));
}

void ScriptedAdapter::getNodeConfig(unified::VantraUnifiedMatterDelegate*,
                                    const unified::NodeConfigQuery* config,
                                    unified::NodeConfigCallback callback, std::uint64_t) {
  rpc::logInfo(kTag, "getNodeConfig issuerIndex=%lu kind=%u nodeId=%lu csr=%zu",
               static_cast<unsigned long>(config->issuerIndex), config->kind,
               static_cast<unsigned long>(config->nodeId), config->csr.size());
  unsigned turn = 0;
  {
    std::lock_guard lock(mutex_);
    // The answer depends on how many calls came before, not on the node id. The turn is taken
    // during the call rather than in the posted work, so it follows the order of the requests, and
    // the lock gives concurrent callers different turns.
    turn = nodeConfigTurn_++ % 4;
  }
  post([callback, turn] {
    unified::NodeConfigResult result;
    // From turn 0, successive calls get a text of 300 characters, a result with kind 2 and no text
    // set, failure 0x2F, and success with a null pointer; the fifth call starts over.
    switch (turn) {
      case 0:
        result.text.assign(300, 'C');
        return callback(0, 0, &result);
      case 1:
        result.kind = 2;
        return callback(0, 0, &result);
      case 2:
        return callback(0, 0x2F, nullptr);
      default:
        return callback(0, 0, nullptr);
    }
  });
}

void ScriptedAdapter::setNodeConfig(unified::VantraUnifiedMatterDelegate*,
                                    const unified::NodeConfig* config,
                                    unified::StatusCallback callback, std::uint64_t) {
  rpc::logInfo(kTag, "setNodeConfig issuerIndex=%lu kind=%u rootCa=%s ica=%s noc=%s ipk=%zu",
               static_cast<unsigned long>(config->issuerIndex), config->kind,
               config->rootCa.c_str(), config->ica.c_str(), config->noc.c_str(),
               config->ipk.size());
  // Success is unconditional: the config has no part in choosing the answer, so a test checks what
  // arrived through the log line.
  post([callback] { callback(0, 0); });
}

}  // namespace matterd::testing

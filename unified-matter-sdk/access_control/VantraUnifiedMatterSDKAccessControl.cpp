/*
 * Gives the Matter stack's access control a fixed policy in place of stored entries: a request's
 * endpoint, cluster and privilege settle it. InitAccessControl prepares the process-wide delegate,
 * then hands it and the device-type resolver to the stack's access control, and
 * ShutdownAccessControl undoes this. An atomic flag links the two, so a repeated set-up does not
 * initialise twice and a shutdown without a set-up does nothing.
 */
#include "unified-matter-sdk/access_control/VantraUnifiedMatterSDKAccessControl.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "unified-matter-sdk/util/StdoutLine.h"
#include "platform/matter/controller/DeviceControllerFactory.h"
#include "platform/matter/core/Logging.h"

namespace unified {
namespace {

using matter::Error;
namespace access = matter::access;

constexpr const char* kModule = "AccessControl";
constexpr access::EndpointId kRootEndpoint = 0;

// Process-wide, alive for the whole process.
VantraUnifiedMatterSDKAccessControl gAccessControlDelegate;
// The provider is looked up at each question, not when this global is built, so the factory is not
// touched during static initialisation and a provider set later is still found.
DataModelDeviceTypeResolver gDeviceTypeResolver([] {
  return matter::controller::DeviceControllerFactory::getInstance().initParams().dataModelProvider;
});
std::atomic<bool> gAccessControlInitialized{false};

// Shared by the limit and count getters. The output must be written, because the success code
// tells callers that they may read it.
Error countZero(size_t& value) {
  value = 0;
  return Error();
}

}  // namespace

Error VantraUnifiedMatterSDKAccessControl::GetMaxEntriesPerFabric(size_t& value) const { return countZero(value); }
Error VantraUnifiedMatterSDKAccessControl::GetMaxSubjectsPerEntry(size_t& value) const { return countZero(value); }
Error VantraUnifiedMatterSDKAccessControl::GetMaxTargetsPerEntry(size_t& value) const { return countZero(value); }
Error VantraUnifiedMatterSDKAccessControl::GetMaxEntryCount(size_t& value) const { return countZero(value); }
Error VantraUnifiedMatterSDKAccessControl::GetEntryCount(access::FabricIndex, size_t& value) const {
  return countZero(value);
}
Error VantraUnifiedMatterSDKAccessControl::GetEntryCount(size_t& value) const { return countZero(value); }

Error VantraUnifiedMatterSDKAccessControl::Check(const access::SubjectDescriptor&, const access::RequestPath& path,
                                                 access::Privilege privilege) {
  const auto requested = static_cast<unsigned>(privilege);
  MATTER_LOG_PROGRESS(kModule, "Access control Check : endpoint %u, cluster %u, requestPrivilege %u", path.endpoint,
                      path.cluster, requested);
  // On endpoint 0, cluster 0x28 is refused here whatever the privilege, while cluster 0x29 goes on
  // to the privilege test, as does any cluster on endpoint 1.
  if (path.endpoint == protectedEndpoint_ && path.cluster != kOtaSoftwareUpdateProviderCluster) {
    return Error(matter::errors::kAccessDenied);
  }
  // Compares enumerator values, so it relies on the stronger privileges having larger numbers than
  // kOperate. The OTA provider cluster is held to this limit too.
  if (requested > static_cast<unsigned>(access::Privilege::kOperate)) return Error(matter::errors::kAccessDenied);
  return Error();
}

bool DataModelDeviceTypeResolver::IsDeviceTypeOnEndpoint(access::DeviceTypeId deviceType, access::EndpointId endpoint) {
  matter::app::DataModelProvider* provider = provider_();
  if (provider == nullptr) return false;
  std::vector<matter::app::DeviceTypeEntry> types;
  // An endpoint without a list simply gathers nothing.
  (void)provider->deviceTypes(endpoint, types);
  return std::any_of(types.begin(), types.end(), [&](const auto& t) { return t.deviceTypeId == deviceType; });
}

void InitAccessControl() {
  if (!gAccessControlInitialized) {
    printStdout("AccessControl::Init\n");
    // Has to come before init: until it is set the delegate holds kNoEndpoint, and the path rule
    // in Check would not cover endpoint 0.
    gAccessControlDelegate.setProtectedEndpoint(kRootEndpoint);
    if (Error e = access::GetAccessControl().init(&gAccessControlDelegate, &gDeviceTypeResolver); !e.ok()) {
      MATTER_LOG_ERROR(kModule, "Failed to initialize access control: %s", e.text().c_str());
      return;
    }
    gAccessControlInitialized = true;
  }
  MATTER_LOG_PROGRESS(kModule, "Access control initialized successfully");
}

void ShutdownAccessControl() {
  if (!gAccessControlInitialized) return;
  access::GetAccessControl().finish();
  // A later set-up initialises it afresh rather than reporting success over a finished one.
  gAccessControlInitialized = false;
}

}  // namespace unified

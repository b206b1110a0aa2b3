#pragma once

// The controller's access control: its devices reach it only as clients of the OTA Software
// Update Provider cluster on endpoint 0, so one fixed rule decides every incoming access and no
// access-control entry is ever kept.

#include <functional>

#include "platform/matter/access/AccessControl.h"
#include "platform/matter/app/AttributePersistence.h"

namespace unified {

// The access-control delegate. Every entry operation succeeds without effect (the counts are 0);
// Check grants a request unless it names endpoint 0 outside the OTA Software Update Provider
// cluster or needs more than Operate. Check runs on the Matter thread; Init and Finish where the
// access control is initialised and finished.
class VantraUnifiedMatterSDKAccessControl final : public matter::access::AccessControlDelegate {
 public:
  static constexpr matter::access::EndpointId kNoEndpoint = 0xFFFF;
  static constexpr matter::access::ClusterId kOtaSoftwareUpdateProviderCluster = 0x29;

  // The endpoint whose clusters other than the OTA provider are refused; kNoEndpoint until set.
  void setProtectedEndpoint(matter::access::EndpointId endpoint) { protectedEndpoint_ = endpoint; }

  void Release() override {}
  matter::Error Init() override { return {}; }
  void Finish() override {}
  matter::Error GetMaxEntriesPerFabric(size_t& value) const override;
  matter::Error GetMaxSubjectsPerEntry(size_t& value) const override;
  matter::Error GetMaxTargetsPerEntry(size_t& value) const override;
  matter::Error GetMaxEntryCount(size_t& value) const override;
  matter::Error GetEntryCount(matter::access::FabricIndex fabric, size_t& value) const override;
  matter::Error GetEntryCount(size_t& value) const override;
  matter::Error PrepareEntry(matter::access::Entry&) override { return {}; }
  matter::Error CreateEntry(size_t*, const matter::access::Entry&, matter::access::FabricIndex*) override { return {}; }
  matter::Error ReadEntry(size_t, matter::access::Entry&, const matter::access::FabricIndex*) const override {
    return {};
  }
  matter::Error UpdateEntry(size_t, const matter::access::Entry&, const matter::access::FabricIndex*) override {
    return {};
  }
  matter::Error DeleteEntry(size_t, const matter::access::FabricIndex*) override { return {}; }
  matter::Error Entries(matter::access::EntryIterator&, const matter::access::FabricIndex*) const override {
    return {};
  }

  // Logs the request, then grants (success) or refuses (kAccessDenied) it by path and privilege
  // alone; the subject is not looked at.
  matter::Error Check(const matter::access::SubjectDescriptor& subject, const matter::access::RequestPath& path,
                      matter::access::Privilege privilege) override;

 private:
  matter::access::EndpointId protectedEndpoint_ = kNoEndpoint;
};

// Answers device-type questions from the data model provider that `provider` returns when asked
// (null: no endpoint has any device type). Only on the Matter thread.
class DataModelDeviceTypeResolver final : public matter::access::DeviceTypeResolver {
 public:
  using ProviderFunction = std::function<matter::app::DataModelProvider*()>;
  explicit DataModelDeviceTypeResolver(ProviderFunction provider) : provider_(std::move(provider)) {}
  // True when the endpoint's device-type list holds `deviceType`.
  bool IsDeviceTypeOnEndpoint(matter::access::DeviceTypeId deviceType, matter::access::EndpointId endpoint) override;

 private:
  ProviderFunction provider_;
};

// Initialises the stack's access control with the process's delegate (protecting endpoint 0) and
// a resolver over the interaction-model engine's data model provider, once per process: writes
// "AccessControl::Init" to standard output first. A failure is logged ("Failed to initialize
// access control: %s") and leaves it uninitialised, so a later call tries again; otherwise, also
// when already initialised, logs "Access control initialized successfully". Call from one thread
// at a time (the controller calls it on the Matter thread).
void InitAccessControl();
// Finishes the stack's access control when it was initialised, after which it refuses every
// access until the next InitAccessControl. Same thread rule as InitAccessControl.
void ShutdownAccessControl();

}  // namespace unified

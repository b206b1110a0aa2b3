#pragma once

// The stack's access control: the hook the stack consults for every incoming interaction, and
// the Access Control cluster's entry operations, both answered by the delegate it is initialised
// with.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/matter/core/Error.h"
#include "platform/matter/credentials/GroupDataProvider.h"

namespace matter::access {

using credentials::FabricIndex;
using ClusterId = uint32_t;
using EndpointId = uint16_t;
using DeviceTypeId = uint32_t;

// The privilege an interaction needs; each grants those below it.
enum class Privilege : uint8_t { kView = 1, kProxyView = 2, kOperate = 4, kManage = 8, kAdminister = 16 };

// How the subject of an interaction was authenticated.
enum class AuthMode : uint8_t { kNone = 0, kPase = 1, kCase = 2, kGroup = 3 };

// Who asks: the fabric, the authentication and the subject (node id, passcode id or group id).
struct SubjectDescriptor {
  FabricIndex fabricIndex = credentials::kUndefinedFabricIndex;
  AuthMode authMode = AuthMode::kNone;
  uint64_t subject = 0;
  bool isCommissioning = false;
};

enum class RequestType : uint8_t {
  kUnknown,
  kAttributeReadRequest,
  kAttributeWriteRequest,
  kCommandInvokeRequest,
  kEventReadRequest,
};

// What is asked for.
struct RequestPath {
  ClusterId cluster = 0;
  EndpointId endpoint = 0;
  RequestType requestType = RequestType::kUnknown;
  uint32_t entityId = 0;  // attribute, command or event id
};

// One access-control entry of the Access Control cluster.
struct Entry {
  struct Target {
    std::optional<ClusterId> cluster;
    std::optional<EndpointId> endpoint;
    std::optional<DeviceTypeId> deviceType;
  };
  FabricIndex fabricIndex = credentials::kUndefinedFabricIndex;
  Privilege privilege = Privilege::kView;
  AuthMode authMode = AuthMode::kNone;
  std::vector<uint64_t> subjects;
  std::vector<Target> targets;
};

// The entries a delegate lists, walked one at a time. A plain value; not shared between threads.
class EntryIterator {
 public:
  // Sets the entries to walk, replacing any left.
  void reset(std::vector<Entry> entries);
  // The next entry, or kNotFound after the last.
  Error next(Entry& entry);

 private:
  std::vector<Entry> entries_;
  size_t position_ = 0;
};

// Answers whether an endpoint carries a device type (for entries whose target names one). Asked
// only on the Matter thread.
class DeviceTypeResolver {
 public:
  virtual ~DeviceTypeResolver() = default;
  virtual bool IsDeviceTypeOnEndpoint(DeviceTypeId deviceType, EndpointId endpoint) = 0;
};

// Decides accesses and keeps the entries for the access control. Called only on the Matter
// thread, except Init and Finish, which run where AccessControl::init and finish are called.
class AccessControlDelegate {
 public:
  virtual ~AccessControlDelegate() = default;
  // The access control lets go of the delegate.
  virtual void Release() = 0;
  virtual Error Init() = 0;
  virtual void Finish() = 0;

  virtual Error GetMaxEntriesPerFabric(size_t& value) const = 0;
  virtual Error GetMaxSubjectsPerEntry(size_t& value) const = 0;
  virtual Error GetMaxTargetsPerEntry(size_t& value) const = 0;
  virtual Error GetMaxEntryCount(size_t& value) const = 0;
  virtual Error GetEntryCount(FabricIndex fabric, size_t& value) const = 0;
  virtual Error GetEntryCount(size_t& value) const = 0;

  virtual Error PrepareEntry(Entry& entry) = 0;
  // `index` and `fabricIndex` may be null; with a fabric index the entry index is per fabric.
  virtual Error CreateEntry(size_t* index, const Entry& entry, FabricIndex* fabricIndex) = 0;
  virtual Error ReadEntry(size_t index, Entry& entry, const FabricIndex* fabricIndex) const = 0;
  virtual Error UpdateEntry(size_t index, const Entry& entry, const FabricIndex* fabricIndex) = 0;
  virtual Error DeleteEntry(size_t index, const FabricIndex* fabricIndex) = 0;
  virtual Error Entries(EntryIterator& iterator, const FabricIndex* fabricIndex) const = 0;

  // Success grants the access; kAccessDenied refuses it.
  virtual Error Check(const SubjectDescriptor& subject, const RequestPath& path, Privilege privilege) = 0;
};

// The process's access control. Only on the Matter thread, except that init and finish may run on
// the thread that owns the stack while no interaction is processed.
class AccessControl {
 public:
  // Starts deciding accesses with `delegate` (not owned; kept until finish()) and `resolver`
  // (not owned). kIncorrectState when already initialised; kInvalidArgument without a delegate;
  // otherwise the delegate's Init result (on failure nothing is kept).
  Error init(AccessControlDelegate* delegate, DeviceTypeResolver* resolver);
  // Finishes and releases the delegate; the access control then refuses every access. Does
  // nothing when not initialised.
  void finish();
  bool isInitialized() const { return delegate_ != nullptr; }

  // The hook the stack consults before it serves an incoming interaction: success grants it,
  // kAccessDenied (also whenever no delegate is set) refuses it.
  Error check(const SubjectDescriptor& subject, const RequestPath& path, Privilege privilege);

  // The Access Control cluster's reads and writes, answered by the delegate; kIncorrectState
  // when not initialised.
  Error createEntry(const Entry& entry, size_t* index, FabricIndex* fabricIndex);
  Error entryCount(size_t& count) const;
  Error entries(EntryIterator& iterator, const FabricIndex* fabricIndex) const;

  DeviceTypeResolver* deviceTypeResolver() const { return resolver_; }

  // Test fault: the next init() fails with `error` without touching the delegate.
  void failNextInit(Error error) { initFailure_ = error; }

 private:
  AccessControlDelegate* delegate_ = nullptr;
  DeviceTypeResolver* resolver_ = nullptr;
  std::optional<Error> initFailure_;
};

AccessControl& GetAccessControl();

}  // namespace matter::access

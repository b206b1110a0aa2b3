#pragma once
// Descriptors of the `VMAgent` service and its five unary methods: names, wire paths and the
// message types each method carries.
//
// Thread safety: compile-time constants; safe on any thread.

#include <array>
#include <string>
#include <string_view>

#include <google/protobuf/empty.pb.h>

#include "protocol/vm_agent.pb.h"

namespace protocol {

struct ServiceDescriptor {
  std::string_view fullyQualifiedService;  // "VMAgent": the schema has no package prefix
};

struct MethodDescriptor {
  ServiceDescriptor service;
  std::string_view method;

  // "VMAgent/GetIPAddress".
  std::string fullyQualifiedMethod() const;
  // "/VMAgent/GetIPAddress": the HTTP/2 path a call is addressed to.
  std::string path() const;

  bool operator==(const MethodDescriptor&) const = default;
};

// Named after the service (the generated stub class keeps the global name `::VMAgent`).
namespace VMAgent {

inline constexpr ServiceDescriptor descriptor{"VMAgent"};

namespace Method {

namespace GetIPAddress {
using Input = google::protobuf::Empty;
using Output = GetIPAddressResponse;
inline constexpr MethodDescriptor descriptor{VMAgent::descriptor, "GetIPAddress"};
}  // namespace GetIPAddress

namespace GetMemoryUsage {
using Input = google::protobuf::Empty;
using Output = GetMemoryUsageResponse;
inline constexpr MethodDescriptor descriptor{VMAgent::descriptor, "GetMemoryUsage"};
}  // namespace GetMemoryUsage

namespace ControlService {
using Input = ControlServiceRequest;
using Output = ControlServiceResponse;
inline constexpr MethodDescriptor descriptor{VMAgent::descriptor, "ControlService"};
}  // namespace ControlService

namespace GetServiceStatus {
using Input = GetServiceStatusRequest;
using Output = GetServiceStatusResponse;
inline constexpr MethodDescriptor descriptor{VMAgent::descriptor, "GetServiceStatus"};
}  // namespace GetServiceStatus

namespace CheckHealth {
using Input = CheckHealthRequest;
using Output = CheckHealthResponse;
inline constexpr MethodDescriptor descriptor{VMAgent::descriptor, "CheckHealth"};
}  // namespace CheckHealth

// The five methods in their fixed order.
inline constexpr std::array<MethodDescriptor, 5> descriptors{
    GetIPAddress::descriptor, GetMemoryUsage::descriptor, ControlService::descriptor,
    GetServiceStatus::descriptor, CheckHealth::descriptor};

}  // namespace Method
}  // namespace VMAgent
}  // namespace protocol

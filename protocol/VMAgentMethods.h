#pragma once
// Descriptors of the `VMAgent` service and its five unary methods: names, wire paths and the
// message types each method carries.
//
// Thread safety: compile-time constants; safe on any thread.

#include <algorithm>
#include <array>
#include <cstddef>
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

// A method's name as a template argument.
template <std::size_t Size>
struct MethodName {
  char text[Size];
  constexpr MethodName(const char (&name)[Size]) { std::copy_n(name, Size, text); }
  constexpr std::string_view view() const { return {text, Size - 1}; }
};

// Named after the service (the generated stub class keeps the global name `::VMAgent`).
namespace VMAgent {

inline constexpr ServiceDescriptor descriptor{"VMAgent"};

namespace Method {

// One unary method of the service: its request and response types and its descriptor.
template <class Request, class Response, MethodName name>
struct Unary {
  using Input = Request;
  using Output = Response;
  static constexpr MethodDescriptor descriptor{VMAgent::descriptor, name.view()};
};

// The method table, in its fixed order.
using GetIPAddress = Unary<google::protobuf::Empty, GetIPAddressResponse, "GetIPAddress">;
using GetMemoryUsage = Unary<google::protobuf::Empty, GetMemoryUsageResponse, "GetMemoryUsage">;
using ControlService = Unary<ControlServiceRequest, ControlServiceResponse, "ControlService">;
using GetServiceStatus = Unary<GetServiceStatusRequest, GetServiceStatusResponse, "GetServiceStatus">;
using CheckHealth = Unary<CheckHealthRequest, CheckHealthResponse, "CheckHealth">;

template <class... Methods>
struct List {
  static constexpr std::array<MethodDescriptor, sizeof...(Methods)> descriptors{Methods::descriptor...};
};
using All = List<GetIPAddress, GetMemoryUsage, ControlService, GetServiceStatus, CheckHealth>;

// The five methods' descriptors in the table's order.
inline constexpr const std::array<MethodDescriptor, 5>& descriptors = All::descriptors;

}  // namespace Method
}  // namespace VMAgent
}  // namespace protocol

#pragma once
// A VMAgent service for tests that answers each simple operation with a fixed message, records
// which operations ran, and can be told to throw.

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "protocol/VMAgentServiceProtocols.h"

namespace protocol::testing {

class RecordingService final : public VMAgent::SimpleServiceProtocol {
 public:
  std::vector<std::string> calls;
  std::function<void()> failWith;  // when set, every operation calls it first (so it may throw)

  VMAgent::Async<GetIPAddressResponse> getIPAddress(google::protobuf::Empty, const CallContext&) override {
    record("getIPAddress");
    GetIPAddressResponse response;
    response.set_ip_address("10.0.0.5");
    co_return response;
  }
  VMAgent::Async<GetMemoryUsageResponse> getMemoryUsage(google::protobuf::Empty, const CallContext&) override {
    record("getMemoryUsage");
    GetMemoryUsageResponse response;
    response.mutable_system()->set_total_bytes(1024);
    co_return response;
  }
  VMAgent::Async<ControlServiceResponse> controlService(ControlServiceRequest request, const CallContext&) override {
    record("controlService " + request.service_name());
    ControlServiceResponse response;
    response.set_success(true);
    co_return response;
  }
  VMAgent::Async<GetServiceStatusResponse> getServiceStatus(GetServiceStatusRequest request, const CallContext&) override {
    record("getServiceStatus " + request.service_name());
    GetServiceStatusResponse response;
    response.set_status("active");
    co_return response;
  }
  VMAgent::Async<CheckHealthResponse> checkHealth(CheckHealthRequest request, const CallContext&) override {
    record("checkHealth " + request.url());
    CheckHealthResponse response;
    response.set_status_code(204);
    co_return response;
  }

 private:
  void record(std::string call) {
    if (failWith) failWith();
    calls.push_back(std::move(call));
  }
};

}  // namespace protocol::testing

// The guest agent's calls as the host sends them: the input picks a method path (one of the
// five, or an unknown one), up to three request messages and their bytes, which go through the
// agent's router and service layers (message decoding, the one-message rule) into a service
// that applies the agent's own checks of what the host names: the unit name and the health URL.
// Nothing is run or connected. A call may only fail with the router's RpcError.
//
// Input: [path] [count] then, per message, [length] and that many bytes (the last takes the rest).

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <utility>  // before Asio's awaitable header

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "fuzz/FuzzTarget.h"
#include "guest-agent/HttpUrl.h"
#include "guest-agent/ServiceName.h"
#include "protocol/MethodRouter.h"
#include "protocol/VMAgentServiceProtocols.h"

namespace {

using protocol::CallContext;
using protocol::VMAgent::Async;

class CheckingService final : public protocol::VMAgent::SimpleServiceProtocol {
 public:
  Async<GetIPAddressResponse> getIPAddress(google::protobuf::Empty, const CallContext&) override {
    co_return GetIPAddressResponse{};
  }
  Async<GetMemoryUsageResponse> getMemoryUsage(google::protobuf::Empty,
                                               const CallContext&) override {
    co_return GetMemoryUsageResponse{};
  }
  Async<ControlServiceResponse> controlService(ControlServiceRequest request,
                                               const CallContext&) override {
    ControlServiceResponse response;
    response.set_success(guest_agent::isValidServiceName(request.service_name()));
    co_return response;
  }
  Async<GetServiceStatusResponse> getServiceStatus(GetServiceStatusRequest request,
                                                   const CallContext&) override {
    GetServiceStatusResponse response;
    response.set_is_active(guest_agent::isValidServiceName(request.service_name()));
    co_return response;
  }
  Async<CheckHealthResponse> checkHealth(CheckHealthRequest request, const CallContext&) override {
    CheckHealthResponse response;
    response.set_healthy(guest_agent::parseHttpUrl(request.url()).index() == 0);
    co_return response;
  }
};

struct Harness {
  Harness() : service(std::make_shared<CheckingService>()) { service->registerMethods(router); }
  std::shared_ptr<CheckingService> service;
  protocol::MethodRouter router;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  if (size < 2) return 0;
  const auto& paths = harness.router.paths();
  const std::size_t pick = data[0] % (paths.size() + 1);
  const std::string path = pick < paths.size() ? paths[pick] : "/VMAgent/Unknown";
  const std::size_t count = data[1] % 4;

  protocol::EncodedRequest request;
  std::size_t position = 2;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t length = size - position;
    if (i + 1 < count && position < size) {
      const std::size_t wanted = data[position++];
      length = std::min(wanted, size - position);
    }
    request.messages.emplace_back(reinterpret_cast<const char*>(data + position), length);
    position += length;
  }

  boost::asio::io_context io;
  const CallContext context{path, "fuzz"};
  boost::asio::co_spawn(io, harness.router.dispatch(path, std::move(request), context),
                        [](std::exception_ptr error, const protocol::EncodedResponse&) {
                          if (!error) return;
                          try {
                            std::rethrow_exception(error);
                          } catch (const protocol::RpcError&) {
                          } catch (...) {
                            std::abort();
                          }
                        });
  io.run();
  return 0;
}

#include "protocol/VMAgentServiceProtocols.h"

namespace protocol::VMAgent {
namespace {

template <class Message>
SingleRequest<Message> onlyMessageOf(StreamingRequest<Message> request) {
  if (request.messages.empty()) throw RpcError(grpc::StatusCode::INTERNAL, "Empty stream.");
  if (request.messages.size() > 1) throw RpcError(grpc::StatusCode::INTERNAL, "Too many messages.");
  return {std::move(request.metadata), std::move(request.messages.front())};
}

template <class Message>
StreamingResponse<Message> streamOf(SingleResponse<Message> response) {
  StreamingResponse<Message> streaming{std::move(response.initialMetadata), {},
                                       std::move(response.trailingMetadata)};
  streaming.messages.push_back(std::move(response.message));
  return streaming;
}

template <class Message>
SingleResponse<Message> withoutMetadata(Message message) {
  return {{}, std::move(message), {}};
}

// Binds one streaming operation of the shared service to the router.
template <class Input, class Output, class Operation>
void registerOperation(MethodRouter& router, const MethodDescriptor& method,
                       std::shared_ptr<StreamingServiceProtocol> service, Operation operation) {
  router.registerUnary<Input, Output>(
      method, [service = std::move(service), operation](StreamingRequest<Input> request,
                                                        const CallContext& context) {
        return ((*service).*operation)(std::move(request), context);
      });
}

}  // namespace

void StreamingServiceProtocol::registerMethods(MethodRouter& router) {
  using Self = StreamingServiceProtocol;
  std::shared_ptr<Self> self = shared_from_this();
  using namespace Method;
  registerOperation<GetIPAddress::Input, GetIPAddress::Output>(
      router, GetIPAddress::descriptor, self, &Self::getIPAddress);
  registerOperation<GetMemoryUsage::Input, GetMemoryUsage::Output>(
      router, GetMemoryUsage::descriptor, self, &Self::getMemoryUsage);
  registerOperation<ControlService::Input, ControlService::Output>(
      router, ControlService::descriptor, self, &Self::controlService);
  registerOperation<GetServiceStatus::Input, GetServiceStatus::Output>(
      router, GetServiceStatus::descriptor, self, &Self::getServiceStatus);
  registerOperation<CheckHealth::Input, CheckHealth::Output>(
      router, CheckHealth::descriptor, self, &Self::checkHealth);
}

Async<StreamingResponse<GetIPAddressResponse>> ServiceProtocol::getIPAddress(StreamingRequest<Empty> request, const CallContext& context) {
  co_return streamOf(co_await getIPAddress(onlyMessageOf(std::move(request)), context));
}
Async<StreamingResponse<GetMemoryUsageResponse>> ServiceProtocol::getMemoryUsage(StreamingRequest<Empty> request, const CallContext& context) {
  co_return streamOf(co_await getMemoryUsage(onlyMessageOf(std::move(request)), context));
}
Async<StreamingResponse<ControlServiceResponse>> ServiceProtocol::controlService(StreamingRequest<ControlServiceRequest> request, const CallContext& context) {
  co_return streamOf(co_await controlService(onlyMessageOf(std::move(request)), context));
}
Async<StreamingResponse<GetServiceStatusResponse>> ServiceProtocol::getServiceStatus(StreamingRequest<GetServiceStatusRequest> request, const CallContext& context) {
  co_return streamOf(co_await getServiceStatus(onlyMessageOf(std::move(request)), context));
}
Async<StreamingResponse<CheckHealthResponse>> ServiceProtocol::checkHealth(StreamingRequest<CheckHealthRequest> request, const CallContext& context) {
  co_return streamOf(co_await checkHealth(onlyMessageOf(std::move(request)), context));
}

Async<SingleResponse<GetIPAddressResponse>> SimpleServiceProtocol::getIPAddress(SingleRequest<Empty> request, const CallContext& context) {
  co_return withoutMetadata(co_await getIPAddress(std::move(request.message), context));
}
Async<SingleResponse<GetMemoryUsageResponse>> SimpleServiceProtocol::getMemoryUsage(SingleRequest<Empty> request, const CallContext& context) {
  co_return withoutMetadata(co_await getMemoryUsage(std::move(request.message), context));
}
Async<SingleResponse<ControlServiceResponse>> SimpleServiceProtocol::controlService(SingleRequest<ControlServiceRequest> request, const CallContext& context) {
  co_return withoutMetadata(co_await controlService(std::move(request.message), context));
}
Async<SingleResponse<GetServiceStatusResponse>> SimpleServiceProtocol::getServiceStatus(SingleRequest<GetServiceStatusRequest> request, const CallContext& context) {
  co_return withoutMetadata(co_await getServiceStatus(std::move(request.message), context));
}
Async<SingleResponse<CheckHealthResponse>> SimpleServiceProtocol::checkHealth(SingleRequest<CheckHealthRequest> request, const CallContext& context) {
  co_return withoutMetadata(co_await checkHealth(std::move(request.message), context));
}

}  // namespace protocol::VMAgent

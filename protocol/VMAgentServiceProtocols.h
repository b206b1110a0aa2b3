#pragma once
// The server side of `VMAgent` in three layers. A service implements the simplest layer it
// needs; each layer supplies the operations of the one below it:
//   StreamingServiceProtocol  streaming request in, streaming response out (what the router runs)
//   ServiceProtocol           one request message with its metadata, one response with metadata
//   SimpleServiceProtocol     request message in, response message out
// A rejected call is a thrown RpcError; any other exception is answered as UNKNOWN.
//
// Thread safety: the layers add no state. Operations run on whatever executor the transport
// co_spawns them on; serialising them is the concrete service's business.

#include <memory>

#include <utility>  // before Asio's awaitable header
#include <boost/asio/awaitable.hpp>

#include "protocol/CallTypes.h"
#include "protocol/MethodRouter.h"
#include "protocol/RpcError.h"
#include "protocol/VMAgentMethods.h"

namespace protocol::VMAgent {

template <class T>
using Async = boost::asio::awaitable<T>;

using google::protobuf::Empty;

class StreamingServiceProtocol : public std::enable_shared_from_this<StreamingServiceProtocol> {
 public:
  virtual ~StreamingServiceProtocol() = default;

  virtual Async<StreamingResponse<GetIPAddressResponse>> getIPAddress(StreamingRequest<Empty> request, const CallContext& context) = 0;
  virtual Async<StreamingResponse<GetMemoryUsageResponse>> getMemoryUsage(StreamingRequest<Empty> request, const CallContext& context) = 0;
  virtual Async<StreamingResponse<ControlServiceResponse>> controlService(StreamingRequest<ControlServiceRequest> request, const CallContext& context) = 0;
  virtual Async<StreamingResponse<GetServiceStatusResponse>> getServiceStatus(StreamingRequest<GetServiceStatusRequest> request, const CallContext& context) = 0;
  virtual Async<StreamingResponse<CheckHealthResponse>> checkHealth(StreamingRequest<CheckHealthRequest> request, const CallContext& context) = 0;

  // Registers the five methods on `router` in the order GetIPAddress, GetMemoryUsage,
  // ControlService, GetServiceStatus, CheckHealth. Each handler holds this service (which must be
  // owned by a std::shared_ptr) for as long as the router keeps it.
  void registerMethods(MethodRouter& router);
};

class ServiceProtocol : public StreamingServiceProtocol {
 public:
  virtual Async<SingleResponse<GetIPAddressResponse>> getIPAddress(SingleRequest<Empty> request, const CallContext& context) = 0;
  virtual Async<SingleResponse<GetMemoryUsageResponse>> getMemoryUsage(SingleRequest<Empty> request, const CallContext& context) = 0;
  virtual Async<SingleResponse<ControlServiceResponse>> controlService(SingleRequest<ControlServiceRequest> request, const CallContext& context) = 0;
  virtual Async<SingleResponse<GetServiceStatusResponse>> getServiceStatus(SingleRequest<GetServiceStatusRequest> request, const CallContext& context) = 0;
  virtual Async<SingleResponse<CheckHealthResponse>> checkHealth(SingleRequest<CheckHealthRequest> request, const CallContext& context) = 0;

  // The streaming layer: exactly one request message (else INTERNAL "Empty stream." or
  // "Too many messages.", and the operation is not called), answered by one response message.
  Async<StreamingResponse<GetIPAddressResponse>> getIPAddress(StreamingRequest<Empty> request, const CallContext& context) override;
  Async<StreamingResponse<GetMemoryUsageResponse>> getMemoryUsage(StreamingRequest<Empty> request, const CallContext& context) override;
  Async<StreamingResponse<ControlServiceResponse>> controlService(StreamingRequest<ControlServiceRequest> request, const CallContext& context) override;
  Async<StreamingResponse<GetServiceStatusResponse>> getServiceStatus(StreamingRequest<GetServiceStatusRequest> request, const CallContext& context) override;
  Async<StreamingResponse<CheckHealthResponse>> checkHealth(StreamingRequest<CheckHealthRequest> request, const CallContext& context) override;
};

class SimpleServiceProtocol : public ServiceProtocol {
 public:
  virtual Async<GetIPAddressResponse> getIPAddress(Empty request, const CallContext& context) = 0;
  virtual Async<GetMemoryUsageResponse> getMemoryUsage(Empty request, const CallContext& context) = 0;
  virtual Async<ControlServiceResponse> controlService(ControlServiceRequest request, const CallContext& context) = 0;
  virtual Async<GetServiceStatusResponse> getServiceStatus(GetServiceStatusRequest request, const CallContext& context) = 0;
  virtual Async<CheckHealthResponse> checkHealth(CheckHealthRequest request, const CallContext& context) = 0;

  // The single-message layer: passes the message on (not the metadata) and answers with empty
  // initial and trailing metadata.
  Async<SingleResponse<GetIPAddressResponse>> getIPAddress(SingleRequest<Empty> request, const CallContext& context) override;
  Async<SingleResponse<GetMemoryUsageResponse>> getMemoryUsage(SingleRequest<Empty> request, const CallContext& context) override;
  Async<SingleResponse<ControlServiceResponse>> controlService(SingleRequest<ControlServiceRequest> request, const CallContext& context) override;
  Async<SingleResponse<GetServiceStatusResponse>> getServiceStatus(SingleRequest<GetServiceStatusRequest> request, const CallContext& context) override;
  Async<SingleResponse<CheckHealthResponse>> checkHealth(SingleRequest<CheckHealthRequest> request, const CallContext& context) override;

  using ServiceProtocol::getIPAddress;
  using ServiceProtocol::getMemoryUsage;
  using ServiceProtocol::controlService;
  using ServiceProtocol::getServiceStatus;
  using ServiceProtocol::checkHealth;
};

}  // namespace protocol::VMAgent

#pragma once
// The server side of `VMAgent` in three layers. A service implements the simplest layer it
// needs; each layer supplies the operations of the one below it:
//   StreamingServiceProtocol  streaming request in, streaming response out (what the router runs)
//   ServiceProtocol           one request message with its metadata, one response with metadata
//   SimpleServiceProtocol     request message in, response message out
// Every layer names its five operations after the methods (Operations); how a layer supplies
// the one below is one template over the method table (Layer), the same for all five methods.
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

// What a method's operation takes and gives at each layer. A layer above another converts the
// lower layer's request into its own (fromLower) and its own response back (toLower).
struct StreamingShape {
  template <class M> using Request = StreamingRequest<typename M::Input>;
  template <class M> using Response = StreamingResponse<typename M::Output>;
};

struct SingleShape {
  template <class M> using Request = SingleRequest<typename M::Input>;
  template <class M> using Response = SingleResponse<typename M::Output>;

  // Exactly one request message, else INTERNAL "Empty stream." or "Too many messages.".
  template <class M>
  static Request<M> fromLower(StreamingShape::Request<M> request) {
    if (request.messages.empty()) throw RpcError(grpc::StatusCode::INTERNAL, "Empty stream.");
    if (request.messages.size() > 1) throw RpcError(grpc::StatusCode::INTERNAL, "Too many messages.");
    return {std::move(request.metadata), std::move(request.messages.front())};
  }
  // One response message between the two metadata sets.
  template <class M>
  static StreamingShape::Response<M> toLower(Response<M> response) {
    StreamingShape::Response<M> streaming{std::move(response.initialMetadata), {},
                                          std::move(response.trailingMetadata)};
    streaming.messages.push_back(std::move(response.message));
    return streaming;
  }
};

struct SimpleShape {
  template <class M> using Request = typename M::Input;
  template <class M> using Response = typename M::Output;

  // The message alone: the request metadata is not passed on.
  template <class M>
  static Request<M> fromLower(SingleShape::Request<M> request) { return std::move(request.message); }
  // The message with empty initial and trailing metadata.
  template <class M>
  static SingleShape::Response<M> toLower(Response<M> message) { return {{}, std::move(message), {}}; }
};

template <class Shape, class M>
using Operation = Async<typename Shape::template Response<M>>(typename Shape::template Request<M>, const CallContext&);

// The five operations of one layer, in the method table's order.
template <class Shape>
class Operations {
 public:
  virtual ~Operations() = default;
  virtual Operation<Shape, Method::GetIPAddress> getIPAddress = 0;
  virtual Operation<Shape, Method::GetMemoryUsage> getMemoryUsage = 0;
  virtual Operation<Shape, Method::ControlService> controlService = 0;
  virtual Operation<Shape, Method::GetServiceStatus> getServiceStatus = 0;
  virtual Operation<Shape, Method::CheckHealth> checkHealth = 0;
};

class StreamingServiceProtocol : public Operations<StreamingShape>,
                                 public std::enable_shared_from_this<StreamingServiceProtocol> {
 public:
  using LayerShape = StreamingShape;

  // Registers the five methods on `router` in the order GetIPAddress, GetMemoryUsage,
  // ControlService, GetServiceStatus, CheckHealth. Each handler holds this service (which must be
  // owned by a std::shared_ptr) for as long as the router keeps it.
  void registerMethods(MethodRouter& router);
};

// A layer of operations in `Shape` over the layer `Lower`, whose five operations it supplies:
// each converts the request up, awaits this layer's operation of the same method and converts
// its response down; errors pass through unchanged.
template <class Lower, class Shape>
class Layer : public Lower, public Operations<Shape> {
 public:
  using LayerShape = Shape;
  using LowerShape = typename Lower::LayerShape;
  template <class M> using LowerRequest = typename LowerShape::template Request<M>;
  template <class M> using LowerResponse = Async<typename LowerShape::template Response<M>>;
  using Own = Operations<Shape>;

  LowerResponse<Method::GetIPAddress> getIPAddress(LowerRequest<Method::GetIPAddress> r, const CallContext& c) override { return viaThisLayer<Method::GetIPAddress>(&Own::getIPAddress, std::move(r), c); }
  LowerResponse<Method::GetMemoryUsage> getMemoryUsage(LowerRequest<Method::GetMemoryUsage> r, const CallContext& c) override { return viaThisLayer<Method::GetMemoryUsage>(&Own::getMemoryUsage, std::move(r), c); }
  LowerResponse<Method::ControlService> controlService(LowerRequest<Method::ControlService> r, const CallContext& c) override { return viaThisLayer<Method::ControlService>(&Own::controlService, std::move(r), c); }
  LowerResponse<Method::GetServiceStatus> getServiceStatus(LowerRequest<Method::GetServiceStatus> r, const CallContext& c) override { return viaThisLayer<Method::GetServiceStatus>(&Own::getServiceStatus, std::move(r), c); }
  LowerResponse<Method::CheckHealth> checkHealth(LowerRequest<Method::CheckHealth> r, const CallContext& c) override { return viaThisLayer<Method::CheckHealth>(&Own::checkHealth, std::move(r), c); }

 private:
  template <class M>
  LowerResponse<M> viaThisLayer(Operation<Shape, M> Own::*operation, LowerRequest<M> request,
                                const CallContext& context) {
    auto response = co_await (this->*operation)(Shape::template fromLower<M>(std::move(request)), context);
    co_return Shape::template toLower<M>(std::move(response));
  }
};

class ServiceProtocol : public Layer<StreamingServiceProtocol, SingleShape> {};

class SimpleServiceProtocol : public Layer<ServiceProtocol, SimpleShape> {};

}  // namespace protocol::VMAgent

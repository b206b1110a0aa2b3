/*
 * Connects a service object's five operations to the router. Each one is wrapped in a handler that
 * shares ownership of the service, so the object lives at least as long as the router keeps one of
 * those handlers.
 */
#include "protocol/VMAgentServiceProtocols.h"

namespace protocol::VMAgent {
namespace {

// Binds M's streaming operation of the shared service to the router.
template <class M>
void registerOperation(MethodRouter& router, std::shared_ptr<StreamingServiceProtocol> service,
                       Operation<StreamingShape, M> Operations<StreamingShape>::*operation) {
  // The message types are spelled out because they cannot be deduced from a lambda.
  router.registerUnary<typename M::Input, typename M::Output>(
      M::descriptor, [service = std::move(service), operation](StreamingRequest<typename M::Input> request,
                                                              const CallContext& context) {
        return ((*service).*operation)(std::move(request), context);
      });
}

}  // namespace

void StreamingServiceProtocol::registerMethods(MethodRouter& router) {
  using Own = Operations<StreamingShape>;
  // Needs an object already owned by a shared_ptr, otherwise this throws std::bad_weak_ptr; a
  // constructor therefore cannot call it.
  const std::shared_ptr<StreamingServiceProtocol> self = shared_from_this();
  registerOperation<Method::GetIPAddress>(router, self, &Own::getIPAddress);
  registerOperation<Method::GetMemoryUsage>(router, self, &Own::getMemoryUsage);
  registerOperation<Method::ControlService>(router, self, &Own::controlService);
  registerOperation<Method::GetServiceStatus>(router, self, &Own::getServiceStatus);
  registerOperation<Method::CheckHealth>(router, self, &Own::checkHealth);
}

}  // namespace protocol::VMAgent

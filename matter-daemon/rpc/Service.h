#pragma once
// The method table every RPC service is built on: `Owner` derives from Service<Owner, N> and
// registers up to N member functions by method id; the manager's requests reach them by id.
//
// Thread safety: register methods before the service is registered with the manager; after that
// handle runs on the manager's thread and manager() may be read from any thread.

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "matter-daemon/rpc/Log.h"
#include "matter-daemon/rpc/RpcService.h"

namespace rpc {

template <typename Owner, std::uint8_t NumberOfHandlers>
class Service : public RpcService {
 public:
  // A method handler: the payload (valid for the call only) and the answer's header; returns 0
  // when it has taken the request, otherwise an RPC-layer error code.
  using Handler = RpcResult (Owner::*)(std::span<const std::uint8_t> payload,
                                       const RpcHeader& header);

  explicit Service(std::uint32_t id) : id_(id) {}

  // Appends {methodId, handler} to the table. A full table is a build-time capacity error: it
  // is logged and ends the process with status 5.
  void registerMethod(std::uint16_t methodId, Handler handler) {
    if (count_ == NumberOfHandlers) {
      logError("Service", "Method \"%u\" could not be registered. Increase NumberOfHandlers",
               static_cast<unsigned>(methodId));
      std::exit(kCapacityExceededExitStatus);
    }
    methods_[count_++] = {methodId, handler};
  }

  // Calls the first handler registered for `methodId`; none: a warning and 3 (method not found).
  RpcResult handle(std::uint16_t methodId, std::span<const std::uint8_t> payload,
                   const RpcHeader& header) override {
    for (std::uint8_t i = 0; i < count_; ++i) {
      if (methods_[i].id == methodId) {
        return invoke(methods_[i].handler, payload, header);
      }
    }
    logWarn("Service", "Method %u not found on %u", static_cast<unsigned>(methodId),
            static_cast<unsigned>(id_));
    return result::methodNotFound;
  }

  std::uint32_t getId() const override { return id_; }

  void setManager(Manager& manager) override { manager_ = &manager; }

 protected:
  // The manager that registered this service; null before registration.
  Manager* manager() const { return manager_; }

 private:
  struct Method {
    std::uint16_t id = 0;
    Handler handler = nullptr;
  };

  RpcResult invoke(Handler handler, std::span<const std::uint8_t> payload,
                   const RpcHeader& header) {
    return (static_cast<Owner&>(*this).*handler)(payload, header);
  }

  const std::uint32_t id_;
  Manager* manager_ = nullptr;
  std::uint8_t count_ = 0;
  std::array<Method, NumberOfHandlers> methods_{};
};

}  // namespace rpc

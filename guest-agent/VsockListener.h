#pragma once
// The production listener: AF_VSOCK, any local context id, one port; refuses every peer but the
// host.
//
// Thread safety: used only by the accept loop's thread.

#include <cstdint>

#include "guest-agent/ConnectionListener.h"

namespace guest_agent {

inline constexpr std::uint32_t kVsockPort = 50051;

class VsockListener final : public ConnectionListener {
 public:
  explicit VsockListener(std::uint32_t port = kVsockPort);

  std::string description() const override;
  void listen() override;
  int fd() const override { return socket_.get(); }
  // Refuses (closes) a connection whose peer context id is not the host's.
  Accepted acceptConnection() override;

 private:
  std::uint32_t port_;
  UniqueFd socket_;
};

}  // namespace guest_agent

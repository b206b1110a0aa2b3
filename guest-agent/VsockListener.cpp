/*
 * Listens on one AF_VSOCK port and checks each accepted connection by its peer's context id. A
 * refused peer yields an invalid descriptor plus a text that names it; an empty accept yields an
 * invalid descriptor and no text.
 */
#include "guest-agent/VsockListener.h"

#include <linux/vm_sockets.h>
#include <sys/socket.h>

#include "guest-agent/SocketCalls.h"

namespace guest_agent {

VsockListener::VsockListener(std::uint32_t port) : port_(port) {}

std::string VsockListener::description() const { return "VSOCK port " + std::to_string(port_); }

void VsockListener::listen() {
  socket_ = UniqueFd(::socket(AF_VSOCK, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket_.valid()) throwSocketError("socket(AF_VSOCK)");
  sockaddr_vm address{};
  address.svm_family = AF_VSOCK;
  address.svm_cid = VMADDR_CID_ANY;
  address.svm_port = port_;
  if (::bind(socket_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throwSocketError("bind(" + description() + ")");
  }
  if (::listen(socket_.get(), SOMAXCONN) != 0) throwSocketError("listen(" + description() + ")");
}

ConnectionListener::Accepted VsockListener::acceptConnection() {
  sockaddr_vm peer{};
  socklen_t length = sizeof peer;
  UniqueFd connection = acceptPending(socket_.get(), reinterpret_cast<sockaddr*>(&peer), &length);
  // The validity test comes first because without a connection peer is still all zeros. On refusal
  // the local connection is dropped at the return, which closes it.
  if (connection.valid() && !isAllowedVsockPeer(peer.svm_cid)) {
    return {UniqueFd(), "a vsock peer with context id " + std::to_string(peer.svm_cid)};
  }
  return {std::move(connection), {}};
}

}  // namespace guest_agent

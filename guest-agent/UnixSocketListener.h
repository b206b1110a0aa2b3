#pragma once
// The twin's listener: a unix stream socket at a path, created with mode 0600. An existing
// socket file at the path is replaced when no server answers on it; a live server's socket and
// any other file there are left alone and listen() fails.
// The socket file is removed when the listener is dropped.
//
// Thread safety: used only by the accept loop's thread.

#include <string>

#include "guest-agent/ConnectionListener.h"

namespace guest_agent {

class UnixSocketListener final : public ConnectionListener {
 public:
  explicit UnixSocketListener(std::string path);
  ~UnixSocketListener() override;

  std::string description() const override;
  void listen() override;
  int fd() const override { return socket_.get(); }
  Accepted acceptConnection() override;

 private:
  std::string path_;
  UniqueFd socket_;
  bool bound_ = false;
};

}  // namespace guest_agent

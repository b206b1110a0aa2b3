#pragma once
// HTTP servers on 127.0.0.1 for probe tests: one that answers every request with a fixed
// status, one that accepts connections and never answers, and a port nothing listens on.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "guest-agent/UniqueFd.h"

namespace guest_agent::testing {

// A listening socket on 127.0.0.1 with an ephemeral port.
inline UniqueFd listenOnLoopback(int& port) {
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(socket.get(), 16);
  socklen_t length = sizeof address;
  ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return socket;
}

// Answers each connection's request with `status`, a Content-Length of `announcedLength` and a
// short body (cut off when the announced length is longer), until dropped.
class AnsweringHttpServer {
 public:
  explicit AnsweringHttpServer(int status, std::uint64_t announcedLength = 5)
      : socket_(listenOnLoopback(port_)) {
    thread_ = std::thread([this, status, announcedLength] {
      for (;;) {
        UniqueFd connection(::accept(socket_.get(), nullptr, nullptr));
        if (!connection.valid() || stopping_) return;
        char request[4096];
        [[maybe_unused]] ssize_t got = ::read(connection.get(), request, sizeof request);
        const std::string response = "HTTP/1.1 " + std::to_string(status) +
                                     " Status\r\nContent-Length: " +
                                     std::to_string(announcedLength) +
                                     "\r\nConnection: close\r\n\r\nhello";
        [[maybe_unused]] ssize_t sent = ::write(connection.get(), response.data(), response.size());
      }
    });
  }
  ~AnsweringHttpServer() {
    stopping_ = true;
    ::shutdown(socket_.get(), SHUT_RDWR);
    thread_.join();
  }
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  int port_ = 0;
  UniqueFd socket_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Listens but never accepts: connections complete in the backlog and then hear nothing.
class SilentHttpServer {
 public:
  SilentHttpServer() : socket_(listenOnLoopback(port_)) {}
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int port_ = 0;
  UniqueFd socket_;
};

// A loopback port that was free a moment ago and has no listener.
inline std::string refusedUrl() {
  int port = 0;
  { UniqueFd closed = listenOnLoopback(port); }
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

}  // namespace guest_agent::testing

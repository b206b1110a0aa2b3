// rpc-roundtrip-bench <rpc-test-server> [round-trips]
//
// Measures round trips per second of a trivial request (service 2, method 1, three payload
// bytes) through the RPC test server's transport and manager, and of the same request bytes
// through a plain unix-socket echo server, in one run, and prints how many times slower the RPC
// path is. Both servers are separate processes; the client is this one, single-threaded.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// The request frame {type 1, message id 7, service 2, method 1, payload 01 02 03} and the
// length of its answer {type 2, message id 7, payload 01 02 03}.
const std::uint8_t kRequest[] = {0x0d, 0x08, 0x01, 0x10, 0x07, 0x18, 0x02,
                                 0x20, 0x01, 0x32, 0x03, 0x01, 0x02, 0x03};
constexpr std::size_t kRpcAnswerSize = 10;

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  return address;
}

// The baseline: accepts one peer at a time and writes back whatever it reads. Never returns.
[[noreturn]] void servePlainEcho(const std::string& path) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = addressOf(path);
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 1) != 0) {
    fail("plain echo: bind");
  }
  std::uint8_t buffer[65536];
  for (;;) {
    const int peer = ::accept(listener, nullptr, nullptr);
    ssize_t count = 0;
    while ((count = ::recv(peer, buffer, sizeof buffer, 0)) > 0) {
      for (ssize_t sent = 0; sent < count;) {
        const ssize_t written =
            ::send(peer, buffer + sent, static_cast<std::size_t>(count - sent), MSG_NOSIGNAL);
        if (written <= 0) {
          break;
        }
        sent += written;
      }
    }
    ::close(peer);
  }
}

int connectWithRetry(const std::string& path) {
  const sockaddr_un address = addressOf(path);
  for (int attempt = 0; attempt < 500; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      return fd;
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  fail("connect");
}

void readExactly(int fd, std::uint8_t* into, std::size_t size) {
  for (std::size_t held = 0; held < size;) {
    const ssize_t count = ::recv(fd, into + held, size - held, 0);
    if (count <= 0) {
      fail("recv");
    }
    held += static_cast<std::size_t>(count);
  }
}

// Round trips per second: `rounds` requests, each answered before the next is sent.
double measure(int fd, int rounds, std::size_t answerSize) {
  std::uint8_t answer[64];
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    if (::send(fd, kRequest, sizeof kRequest, MSG_NOSIGNAL) != sizeof kRequest) {
      fail("send");
    }
    readExactly(fd, answer, answerSize);
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return rounds / elapsed.count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <rpc-test-server> [round-trips]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 50000;

  char folderTemplate[] = "/tmp/norvo-rpc-bench-XXXXXX";
  if (::mkdtemp(folderTemplate) == nullptr) {
    fail("mkdtemp");
  }
  const std::string folder = folderTemplate;
  const std::string rpcPath = folder + "/rpc.sock";
  const std::string echoPath = folder + "/echo.sock";

  const pid_t echoServer = ::fork();
  if (echoServer < 0) {
    // Never carry -1 on to the kill below: that would signal every process we may signal.
    fail("fork");
  }
  if (echoServer == 0) {
    servePlainEcho(echoPath);
  }
  pid_t rpcServer = 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char* rpcArguments[] = {argv[1], const_cast<char*>(rpcPath.c_str()), nullptr};
  if (posix_spawn(&rpcServer, argv[1], &actions, nullptr, rpcArguments, environ) != 0) {
    fail("posix_spawn");
  }
  posix_spawn_file_actions_destroy(&actions);

  const int rpcPeer = connectWithRetry(rpcPath);
  const int echoPeer = connectWithRetry(echoPath);
  measure(rpcPeer, rounds / 10, kRpcAnswerSize);  // warm-up
  measure(echoPeer, rounds / 10, sizeof kRequest);

  // Alternating runs; the best of each counts, so a noisy neighbour skews neither side.
  double rpcBest = 0;
  double echoBest = 0;
  for (int run = 0; run < 3; ++run) {
    rpcBest = std::max(rpcBest, measure(rpcPeer, rounds, kRpcAnswerSize));
    echoBest = std::max(echoBest, measure(echoPeer, rounds, sizeof kRequest));
  }
  ::close(rpcPeer);
  ::close(echoPeer);
  ::kill(rpcServer, SIGINT);
  ::kill(echoServer, SIGKILL);
  ::waitpid(rpcServer, nullptr, 0);
  ::waitpid(echoServer, nullptr, 0);
  ::unlink(echoPath.c_str());
  ::rmdir(folder.c_str());

  std::printf("rpc transport+manager: %10.0f round trips/s\n", rpcBest);
  std::printf("plain unix echo:       %10.0f round trips/s\n", echoBest);
  std::printf("ratio (echo / rpc):    %10.2f  (goal: at most 3.00)\n", echoBest / rpcBest);
  return 0;
}

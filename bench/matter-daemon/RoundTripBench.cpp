// rpc-roundtrip-bench <rpc-test-server> [rounds] [case]
//
// Round trips through the RPC test server's transport, manager and echo service (service 2,
// method 1 answers its payload) against a plain unix-socket echo of the same request bytes, run
// beside it in one run. Each case is measured round by round, both sides once per round in an
// order swapped every round, and each round gives one ratio rpc time / echo time; the min and
// median of the ratios are printed with the case's goal. Cases: one request at a time with
// payloads of 10 B, 1 KiB, 64 KiB and 1 MiB, and batches of small requests written at once
// (pipelined) before their answers are read. Both servers are separate processes; the client is
// this one, single-threaded. A `case` runs only the cases whose names contain it. Exits 1 when a
// median misses its goal.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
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

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

void appendVarint(Bytes& bytes, std::uint64_t value) {
  while (value >= 0x80) {
    bytes.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  bytes.push_back(static_cast<std::uint8_t>(value));
}

// A frame: the varint length of the envelope, then the envelope.
Bytes frameOf(const Bytes& envelope) {
  Bytes frame;
  appendVarint(frame, envelope.size());
  frame.insert(frame.end(), envelope.begin(), envelope.end());
  return frame;
}

Bytes payloadOf(std::size_t size) {
  Bytes payload(size);
  for (std::size_t i = 0; i < size; ++i) {
    payload[i] = static_cast<std::uint8_t>(i * 31 + 7);
  }
  return payload;
}

// {type 1, message id 7, service 2, method 1, payload}.
Bytes requestFrame(const Bytes& payload) {
  Bytes envelope = {0x08, 0x01, 0x10, 0x07, 0x18, 0x02, 0x20, 0x01, 0x32};
  appendVarint(envelope, payload.size());
  envelope.insert(envelope.end(), payload.begin(), payload.end());
  return frameOf(envelope);
}

// The echo service's answer {type 2, message id 7, payload}.
Bytes answerFrame(const Bytes& payload) {
  Bytes envelope = {0x08, 0x02, 0x10, 0x07, 0x32};
  appendVarint(envelope, payload.size());
  envelope.insert(envelope.end(), payload.begin(), payload.end());
  return frameOf(envelope);
}

Bytes repeated(const Bytes& bytes, int times) {
  Bytes all;
  for (int i = 0; i < times; ++i) {
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  return all;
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
  static std::uint8_t buffer[65536];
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

// Writes `request` and reads `answerSize` bytes back into `answer`, reading while the write
// waits for room, so that a server that answers as it reads (the echo) never stalls it.
void exchange(int fd, const Bytes& request, Bytes& answer, std::size_t answerSize) {
  answer.resize(answerSize);
  std::size_t sent = 0;
  std::size_t received = 0;
  while (sent < request.size()) {
    const ssize_t count = ::send(fd, request.data() + sent, request.size() - sent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count > 0) {
      sent += static_cast<std::size_t>(count);
      continue;
    }
    if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      fail("send");
    }
    pollfd ready{fd, POLLIN | POLLOUT, 0};
    ::poll(&ready, 1, -1);
    if ((ready.revents & POLLIN) != 0) {
      const ssize_t got =
          ::recv(fd, answer.data() + received, answerSize - received, MSG_DONTWAIT);
      if (got == 0) {
        fail("recv: closed");
      }
      if (got > 0) {
        received += static_cast<std::size_t>(got);
      }
    }
  }
  while (received < answerSize) {
    const ssize_t got = ::recv(fd, answer.data() + received, answerSize - received, 0);
    if (got <= 0) {
      fail("recv");
    }
    received += static_cast<std::size_t>(got);
  }
}

// One server's peer and the bytes it answers a request with.
struct Side {
  int fd;
  Bytes request;
  Bytes expected;
};

// Seconds for `trips` exchanges on `side`.
double timeTrips(const Side& side, int trips, Bytes& scratch) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < trips; ++i) {
    exchange(side.fd, side.request, scratch, side.expected.size());
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Case {
  const char* name;
  std::size_t payloadSize;
  // Requests written together before their answers are read.
  int batch;
  // Exchanges per side per round.
  int trips;
  // The most the median ratio may be; 0 for a case shown without a goal.
  double goal;
};

// Runs one case round by round; prints its line and returns whether the median met the goal.
bool runCase(const Case& c, int rpcFd, int echoFd, int rounds) {
  const Bytes payload = payloadOf(c.payloadSize);
  const Bytes request = repeated(requestFrame(payload), c.batch);
  const Side rpc{rpcFd, request, repeated(answerFrame(payload), c.batch)};
  const Side echo{echoFd, request, request};
  Bytes scratch;
  for (const Side* side : {&rpc, &echo}) {
    exchange(side->fd, side->request, scratch, side->expected.size());
    if (scratch != side->expected) {
      std::fprintf(stderr, "%s: an answer differs from the expected bytes\n", c.name);
      std::exit(1);
    }
    timeTrips(*side, std::max(1, c.trips / 10), scratch);  // warm-up
  }
  std::vector<double> ratios;
  double rpcBest = 1e9;
  double echoBest = 1e9;
  for (int round = 0; round < rounds; ++round) {
    double rpcSeconds = 0;
    double echoSeconds = 0;
    if (round % 2 == 0) {
      rpcSeconds = timeTrips(rpc, c.trips, scratch);
      echoSeconds = timeTrips(echo, c.trips, scratch);
    } else {
      echoSeconds = timeTrips(echo, c.trips, scratch);
      rpcSeconds = timeTrips(rpc, c.trips, scratch);
    }
    ratios.push_back(rpcSeconds / echoSeconds);
    rpcBest = std::min(rpcBest, rpcSeconds);
    echoBest = std::min(echoBest, echoSeconds);
  }
  const double middle = median(ratios);
  const double perTrip = 1e6 / c.trips;
  const bool met = c.goal == 0 || middle <= c.goal;
  char goal[32] = "(no goal)";
  if (c.goal != 0) {
    std::snprintf(goal, sizeof goal, "(goal <= %.1f)", c.goal);
  }
  std::printf("%-31s rpc %8.1f us  echo %8.1f us  ratio min %5.2f  median %5.2f  %s%s\n", c.name,
              rpcBest * perTrip, echoBest * perTrip,
              *std::min_element(ratios.begin(), ratios.end()), middle, goal,
              met ? "" : "  MISSED");
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <rpc-test-server> [rounds] [case]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
  const std::string only = argc > 3 ? argv[3] : "";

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

  const Case cases[] = {
      {"10 B, one at a time", 10, 1, 4000, 1.5},
      {"1 KiB, one at a time", 1024, 1, 4000, 1.5},
      {"64 KiB, one at a time", 64 * 1024, 1, 400, 2.0},
      {"1 MiB, one at a time", 1024 * 1024, 1, 30, 2.0},
      // Deeper batches raise the ratio: the echo's cost is one exchange per batch whatever its
      // depth, while every request costs the server its decoding and answer.
      {"10 B, pipelined 10 at a time", 10, 10, 1000, 2.0},
      {"10 B, pipelined 100 at a time", 10, 100, 100, 0},
  };
  std::printf("round trips: rpc-test-server against a plain unix-socket echo, %d rounds; times "
              "are the best round's per exchange, ratios rpc / echo per round\n",
              rounds);
  bool met = true;
  for (const Case& c : cases) {
    if (std::string(c.name).find(only) == std::string::npos) {
      continue;
    }
    met = runCase(c, rpcPeer, echoPeer, rounds) && met;
  }

  ::close(rpcPeer);
  ::close(echoPeer);
  ::kill(rpcServer, SIGINT);
  ::kill(echoServer, SIGKILL);
  ::waitpid(rpcServer, nullptr, 0);
  ::waitpid(echoServer, nullptr, 0);
  ::unlink(echoPath.c_str());
  ::rmdir(folder.c_str());
  return met ? 0 : 1;
}

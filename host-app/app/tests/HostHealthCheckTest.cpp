// The host probe for real: HTTP servers on loopback addresses of their own at port 4859.

#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "host-app/app/HostHealthCheck.h"

namespace norvo::app {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A random address of 127.0.0.0/8 other than 127.0.0.1, so tests running side by side each
// have port 4859 to themselves.
asio::ip::address_v4 someLoopbackAddress() {
  // One generator for the process, seeded once from the system, so test processes running side by
  // side draw different addresses.
  static std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<unsigned> byte(1, 254);
  // The bytes 1, 2 and 3 would give 127.1.2.3.
  return asio::ip::address_v4((127u << 24) | (byte(random) << 16) | (byte(random) << 8) | byte(random));
}

// Something at port 4859 of a fresh loopback address: a server answering every request with
// `reply`, a silent server (empty reply), or nothing listening (closed port).
class ServerAt4859 {
 public:
  enum class Kind { answering, silent, closedPort };

  // The socket is bound, and for a server listening, before the constructor returns, so a probe
  // can connect as soon as the context runs. The serving coroutine uses this object, which must
  // stay alive while the context is running.
  ServerAt4859(asio::io_context& context, Kind kind, std::string reply = {}) : acceptor_(context), reserved_(context) {
    for (int tries = 0;; ++tries) {
      const tcp::endpoint endpoint(someLoopbackAddress(), serverPort);
      boost::system::error_code taken;
      if (kind == Kind::closedPort) {
        // A bound socket that does not listen refuses connections.
        reserved_.open(tcp::v4());
        reserved_.bind(endpoint, taken);
        // Closed so that the next try can open it again; opening an open socket is an error.
        if (taken) reserved_.close();
      } else {
        acceptor_.open(tcp::v4());
        acceptor_.bind(endpoint, taken);
        // Listening may fail as well as binding; both end in another address being tried.
        if (!taken) acceptor_.listen(asio::socket_base::max_listen_connections, taken);
        if (taken) acceptor_.close();
      }
      if (!taken) {
        address_ = endpoint.address().to_string();
        break;
      }
      // Gives up on the 21st failure in a row and reports the last error.
      if (tries == 20) throw boost::system::system_error(taken);
    }
    if (kind != Kind::closedPort) asio::co_spawn(context, serve(std::move(reply)), asio::detached);
  }

  const std::string& address() const { return address_; }
  int requests() const { return requests_; }
  const std::string& lastRequestHead() const { return head_; }

 private:
  // Takes the reply by value, so the coroutine's frame owns it after the constructor has returned.
  asio::awaitable<void> serve(std::string reply) {
    for (;;) {
      tcp::socket connection = co_await acceptor_.async_accept(asio::use_awaitable);
      // Keeps only the latest request's head, because the buffer would otherwise grow from one
      // connection to the next.
      head_.clear();
      co_await asio::async_read_until(connection, asio::dynamic_buffer(head_), "\r\n\r\n", asio::use_awaitable);
      ++requests_;
      // Silence follows from the empty reply and not from Kind::silent, so the two have to be
      // given together.
      if (reply.empty()) {
        // Moved into a member because a local socket would close at the end of the turn, and the
        // probe would see a lost connection instead of running into its time-out.
        held_ = std::move(connection);  // silent: never answers, never closes
        continue;
      }
      // The connection closes when it goes out of scope after this, as the reply's "Connection:
      // close" announces.
      co_await asio::async_write(connection, asio::buffer(reply), asio::use_awaitable);
    }
  }

  tcp::acceptor acceptor_;
  tcp::socket reserved_;
  std::optional<tcp::socket> held_;
  std::string address_;
  std::string head_;
  int requests_ = 0;
};

std::string reply(int status) {
  // A length of zero makes the answer complete without a body, so the status alone decides.
  return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// Runs the live probe of `address` with a short time-out; nullopt when it never finished.
std::optional<bool> probe(asio::io_context& context, const std::string& address) {
  // Session, probe and server share one context, so the single run below drives them all on this
  // thread. 300 ms keeps the silent case short.
  HostHealthCheck check = liveHostHealthCheck(std::make_shared<platform::macos::URLSession>(context.get_executor()), 300ms);
  std::optional<bool> passed;
  asio::co_spawn(context, check(address), [&](std::exception_ptr, bool result) {
    passed = result;
    // The server's accept loop never ends, so without this the run would last the full 5 s.
    context.stop();
  });
  context.run_for(5s);
  return passed;
}

struct ProbeCase {
  const char* what;
  ServerAt4859::Kind kind;
  std::string reply;
  bool passes;
};

TEST(HostHealthCheck, PassesOnlyOnA2xxAnswerFromPort4859OfTheAddress) {
  using Kind = ServerAt4859::Kind;
  const ProbeCase cases[] = {
      {"200", Kind::answering, reply(200), true},
      {"204", Kind::answering, reply(204), true},
      {"299, the last success", Kind::answering, reply(299), true},
      {"300, the first failure", Kind::answering, reply(300), false},
      {"404", Kind::answering, reply(404), false},
      {"500", Kind::answering, reply(500), false},
      {"a closed port", Kind::closedPort, "", false},
      {"a silent server: the time-out", Kind::silent, "", false},
  };
  // A fresh context for each row: the probe stops the one it used, and a stopped context doesn't
  // run again by itself.
  for (const ProbeCase& row : cases) {
    SCOPED_TRACE(row.what);
    asio::io_context context;
    ServerAt4859 server(context, row.kind, row.reply);
    // Compared as optionals, so a probe that never finished fails the rows that expect false too.
    EXPECT_EQ(std::optional<bool>(row.passes), probe(context, server.address()));
    if (row.kind == Kind::answering) {
      // Exactly one request: a failing status doesn't lead to another try.
      EXPECT_EQ(1, server.requests());
      // Position 0 means that the head begins with this line, so the path is the bare root.
      EXPECT_EQ(0u, server.lastRequestHead().find("GET / HTTP/1.1\r\n")) << server.lastRequestHead();
    }
  }
}

TEST(HostHealthCheck, OnlyAnIPv4LiteralBecomesAURL) {
  EXPECT_EQ("http://10.0.0.5:4859", hostProbeURL("10.0.0.5").value().absoluteString());
  EXPECT_EQ("http://0.0.0.0:4859", hostProbeURL("0.0.0.0").value().absoluteString());
  // Each of these is a name, an incomplete or out-of-range address, an IPv6 address, or an IPv4
  // literal with something extra that would alter the URL, such as a path, a port, a user or a
  // line break.
  for (const char* address : {"", "localhost", "example.com", "10.0.0.5/admin?x=", "10.0.0.5:80", "user@10.0.0.5",
                              "10.0.0.5#", " 10.0.0.5", "10.0.0.5\r\nHost: other", "::1", "[::1]", "10.0.0.256",
                              "10.0.0"}) {
    SCOPED_TRACE(address);
    EXPECT_EQ(std::nullopt, hostProbeURL(address));
  }
}

TEST(HostHealthCheck, AGuestAddressThatIsNotALiteralIsNeverRequested) {
  asio::io_context context;
  // This server would answer 200, so a request that got through would show both as a pass and in
  // the count.
  ServerAt4859 server(context, ServerAt4859::Kind::answering, reply(200));
  // The server's address with a path behind it: refused before any connection.
  EXPECT_EQ(std::optional<bool>(false), probe(context, server.address() + "/"));
  EXPECT_EQ(0, server.requests());
}

}  // namespace
}  // namespace norvo::app

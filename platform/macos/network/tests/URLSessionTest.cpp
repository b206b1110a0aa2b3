/*
 * Runs an HTTP session against a one-connection server on the loopback address and checks the
 * status and error codes that come back. Tests with a server build an io_context first, then a
 * LoopbackServer on it, and then run the context, which drives client and server in turns on the
 * test's own thread, so their shared state needs no lock. The kernel picks the port, so each URL
 * is built from the live server. The server's coroutine uses the server object, which must
 * therefore outlive every run of the context.
 */
#include "platform/macos/network/URLSession.h"

#include <chrono>
#include <optional>
#include <string>

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

namespace platform::macos {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// A one-connection HTTP server on 127.0.0.1: reads one request head, sends `reply` (if any),
// then either closes or keeps the connection open and silent.
class LoopbackServer {
 public:
  // Port 0 lets the kernel choose a free port. This acceptor constructor also binds and listens,
  // so port() is valid at once and a client can connect before serve() has started.
  LoopbackServer(asio::io_context& context, std::string reply, bool closeAfterReply)
      : acceptor_(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    // The coroutine takes over the reply, so the text lives as long as the writes that use it.
    // Being detached, it drops any exception, such as a client hanging up early.
    asio::co_spawn(context, serve(std::move(reply), closeAfterReply), asio::detached);
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  const std::string& requestHead() const { return requestHead_; }

 private:
  // Accepts, reads, answers and perhaps closes, in that order. The socket is a member rather than
  // a local so that it stays open after this coroutine ends; that is what makes a silent server
  // silent.
  asio::awaitable<void> serve(std::string reply, bool closeAfterReply) {
    connection_ = co_await acceptor_.async_accept(asio::use_awaitable);
    std::string head;
    // Stops at the blank line that ends a request head. If the client closes before that, this
    // throws and requestHead_ stays empty.
    co_await asio::async_read_until(*connection_, asio::dynamic_buffer(head), "\r\n\r\n", asio::use_awaitable);
    requestHead_ = head;
    if (!reply.empty()) co_await asio::async_write(*connection_, asio::buffer(reply), asio::use_awaitable);
    if (closeAfterReply) connection_->close();
  }

  tcp::acceptor acceptor_;
  std::optional<tcp::socket> connection_;
  std::string requestHead_;
};

// Content-Length is taken from the body, so the answer is complete: reply(404) announces 2 bytes
// and carries "ok".
std::string reply(int status, const std::string& body = "ok") {
  return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

struct Result {
  boost::system::error_code error;
  // Stays -1 when no callback came, since a default error code alone would look like success.
  int statusCode = -1;
};

// Runs one request to `url` to completion on `context`, with a bounded wait.
Result fetch(asio::io_context& context, const std::string& url, std::chrono::milliseconds timeout) {
  URLSession session(context.get_executor());
  URLRequest request(*URL::parse(url));
  request.timeoutInterval = timeout;
  std::optional<Result> result;
  // The callback writes to a local of this function, so it has to run during the run_for below.
  session.asyncData(request, [&](boost::system::error_code error, HTTPURLResponse response) {
    result = Result{error, response.statusCode};
  });
  // Returns early once the context has no work left. The 5 s cap lies above the longest time-out
  // the tests pass, 2 s, so the session's own time-out fires first.
  context.run_for(5s);
  EXPECT_TRUE(result.has_value()) << "request never completed";
  return result.value_or(Result{});
}

std::string localUrl(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

struct StatusCase {
  const char* what;
  std::string reply;
  int statusCode;
  bool successful;
};

TEST(URLSessionTest, ReportsTheStatusOfEveryAnswer) {
  const std::string bigChunkedBody = [] {
    std::string chunks;
    // Chunk sizes are hexadecimal: 1000 is 4096 bytes, and 256 such chunks make 1,048,576 bytes.
    // The zero-size chunk added below ends the body.
    for (int i = 0; i < 256; ++i) chunks += "1000\r\n" + std::string(4096, 'x') + "\r\n";
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks + "0\r\n\r\n";
  }();
  const StatusCase cases[] = {
      {"200", reply(200), 200, true},
      {"204 without a body", "HTTP/1.1 204 No Content\r\n\r\n", 204, true},
      {"299, the last success", reply(299), 299, true},
      {"300, the first non-success", reply(300), 300, false},
      {"404", reply(404), 404, false},
      {"500", reply(500), 500, false},
      {"an interim 100 before the answer", "HTTP/1.1 100 Continue\r\n\r\n" + reply(200), 200, true},
      {"a 1 MiB chunked body, read and dropped", bigChunkedBody, 200, true},
      {"a body ended by closing the connection", "HTTP/1.0 200 OK\r\n\r\nbody until close", 200, true},
  };
  for (const StatusCase& row : cases) {
    SCOPED_TRACE(row.what);
    // Each row gets a new context and server, because a server accepts a single connection and a
    // context that has run out of work stays stopped.
    asio::io_context context;
    LoopbackServer server(context, row.reply, true);
    const Result result = fetch(context, localUrl(server.port()), 2s);
    EXPECT_FALSE(result.error) << result.error.message();
    EXPECT_EQ(row.statusCode, result.statusCode);
    // Checks the success range on the received code: 299 is still a success, 300 is not.
    EXPECT_EQ(row.successful, HTTPURLResponse{result.statusCode}.isSuccessful());
  }
}

TEST(URLSessionTest, SendsOnePlainGetWithoutCachingOrKeepAlive) {
  asio::io_context context;
  LoopbackServer server(context, reply(200), true);
  fetch(context, localUrl(server.port()) + "/health?x=1", 2s);
  const std::string& head = server.requestHead();
  // Position 0 means the request line opens the head, with path and query both kept.
  EXPECT_EQ(0u, head.find("GET /health?x=1 HTTP/1.1\r\n")) << head;
  EXPECT_NE(std::string::npos, head.find("Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n")) << head;
  EXPECT_NE(std::string::npos, head.find("Connection: close\r\n")) << head;
}

// With an empty reply, closeAfterReply decides the outcome: an open connection ends in a time-out,
// a closed one in a lost connection.
struct FailureCase {
  const char* what;
  std::string reply;  // empty: the server never answers
  bool closeAfterReply;
  URLError error;
};

TEST(URLSessionTest, FoldsTransportFailuresIntoURLErrors) {
  const FailureCase cases[] = {
      {"a silent server", "", false, URLError::timedOut},
      {"a head and then silence", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, URLError::timedOut},
      {"a connection closed before any answer", "", true, URLError::networkConnectionLost},
      {"a body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, URLError::networkConnectionLost},
      {"garbage instead of HTTP", "SSH-2.0-x\r\n\r\n", true, URLError::badServerResponse},
  };
  for (const FailureCase& row : cases) {
    SCOPED_TRACE(row.what);
    asio::io_context context;
    LoopbackServer server(context, row.reply, row.closeAfterReply);
    const auto started = std::chrono::steady_clock::now();
    const Result result = fetch(context, localUrl(server.port()), 300ms);
    EXPECT_EQ(make_error_code(row.error), result.error) << result.error.message();
    // Far above the 300 ms time-out but below fetch's 5 s cap, so a request that only ends with
    // the cap fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  }
}

TEST(URLSessionTest, AHostNameIsLookedUpFirst) {
  asio::io_context context;
  LoopbackServer server(context, reply(204), true);
  // "localhost" comes from the hosts file; it may list ::1 first, then 127.0.0.1.
  const Result result = fetch(context, "http://localhost:" + std::to_string(server.port()), 2s);
  EXPECT_FALSE(result.error) << result.error.message();
  EXPECT_EQ(204, result.statusCode);
}

TEST(URLSessionTest, AClosedPortCannotBeConnected) {
  asio::io_context context;
  // A bound socket that does not listen reserves a port that refuses connections.
  tcp::socket reserved(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const Result result = fetch(context, localUrl(reserved.local_endpoint().port()), 2s);
  EXPECT_EQ(make_error_code(URLError::cannotConnectToHost), result.error) << result.error.message();
}

TEST(URLSessionTest, RefusesWhatIsNotAnHttpURLWithAHost) {
  // Each text must still parse, because fetch dereferences the result of URL::parse; the refusal
  // has to come from the session. The first has the wrong scheme, the others no host.
  for (const char* url : {"https://127.0.0.1:1", "norvo://", "http://"}) {
    SCOPED_TRACE(url);
    asio::io_context context;
    EXPECT_EQ(make_error_code(URLError::badURL), fetch(context, url, 2s).error);
  }
}

TEST(URLSessionTest, TheDefaultTimeOutIsTenSeconds) {
  EXPECT_EQ(10s, URLRequest(*URL::parse("http://h")).timeoutInterval);
}

TEST(URLSessionTest, AwaitedFailuresThrowTheURLError) {
  asio::io_context context;
  LoopbackServer server(context, "", false);
  URLSession session(context.get_executor());
  // Stays empty if the await returns normally, which the ASSERT below tells apart from a wrong
  // error code.
  std::optional<boost::system::error_code> thrown;
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        URLRequest request(*URL::parse(localUrl(server.port())));
        request.timeoutInterval = 100ms;
        try {
          co_await session.asyncData(request, asio::use_awaitable);
        } catch (const boost::system::system_error& error) {
          thrown = error.code();
        }
      },
      asio::detached);
  context.run_for(5s);
  ASSERT_TRUE(thrown.has_value());
  EXPECT_EQ(make_error_code(URLError::timedOut), *thrown);
}

TEST(URLSessionTest, TheMainLoopKeepsRunningWhileARequestWaits) {
  asio::io_context context;
  LoopbackServer server(context, "", false);
  int ticks = 0;
  asio::steady_timer ticker(context);
  // A std::function gives the lambda a name through which its timer handler can start the next
  // wait.
  std::function<void()> tick = [&] {
    ticker.expires_after(10ms);
    ticker.async_wait([&](boost::system::error_code error) {
      // Waits are started again after ticks 1 to 4; the fifth makes the test 5 < 5 false and ends
      // the chain, at about 50 ms.
      if (!error && ++ticks < 5) tick();
    });
  };
  tick();
  // The time-out leaves the five 10 ms ticks ample room even on a loaded machine.
  const Result result = fetch(context, localUrl(server.port()), 1s);
  EXPECT_EQ(make_error_code(URLError::timedOut), result.error);
  EXPECT_EQ(5, ticks);
}

}  // namespace
}  // namespace platform::macos

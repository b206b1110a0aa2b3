#include "guest-agent/HealthProbe.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <variant>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "guest-agent/HttpUrl.h"
#include "guest-agent/NameLookup.h"

namespace guest_agent {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;

constexpr const char* kTimedOut = "The request timed out.";

// The probe's socket, shared with its deadline so that the deadline may cancel it whenever it
// fires.
struct Exchange {
  explicit Exchange(const asio::any_io_executor& executor) : stream(executor), deadline(executor) {}
  boost::beast::tcp_stream stream;
  asio::steady_timer deadline;
  bool timedOut = false;
};

void armDeadline(const std::shared_ptr<Exchange>& exchange,
                 std::chrono::steady_clock::time_point deadline) {
  exchange->deadline.expires_at(deadline);
  exchange->deadline.async_wait([exchange](const boost::system::error_code& error) {
    if (error) return;  // cancelled: the probe finished first
    exchange->timedOut = true;
    exchange->stream.cancel();
  });
}

}  // namespace

asio::awaitable<HttpProbeOutcome> probeHttp(std::string url,
                                            std::chrono::steady_clock::duration timeout) {
  std::variant<HttpUrl, std::string> parsed = parseHttpUrl(url);
  if (auto* refusal = std::get_if<std::string>(&parsed)) co_return HttpProbeOutcome{0, *refusal};
  const HttpUrl& target = std::get<HttpUrl>(parsed);

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A resolver that does not answer must not hold the probe past its bound, so the name is
  // looked up where the deadline can leave it behind.
  const NameLookupOutcome lookup = co_await lookUpName(target.host, target.port, deadline);
  if (lookup.timedOut) co_return HttpProbeOutcome{0, kTimedOut};
  if (!lookup.error.empty()) co_return HttpProbeOutcome{0, lookup.error};

  auto exchange = std::make_shared<Exchange>(co_await asio::this_coro::executor);
  armDeadline(exchange, deadline);
  HttpProbeOutcome outcome;
  try {
    co_await exchange->stream.async_connect(lookup.endpoints, asio::use_awaitable);
    http::request<http::empty_body> request{http::verb::get, target.target, 11};
    request.set(http::field::host, target.hostHeader);
    co_await http::async_write(exchange->stream, request, asio::use_awaitable);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::empty_body> response;
    // The body is never read, so the length it announces must not decide anything. (No limit
    // at all is written as the largest one: this Beast compares a length against "none" as
    // larger.)
    response.body_limit(std::numeric_limits<std::uint64_t>::max());
    co_await http::async_read_header(exchange->stream, buffer, response, asio::use_awaitable);
    outcome.statusCode = static_cast<int>(response.get().result_int());
  } catch (const boost::system::system_error& failure) {
    outcome.error = exchange->timedOut ? kTimedOut : failure.code().message();
  }
  exchange->deadline.cancel();
  boost::system::error_code ignored;
  exchange->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  co_return outcome;
}

}  // namespace guest_agent

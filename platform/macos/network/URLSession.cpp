#include "platform/macos/network/URLSession.h"

#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <string>

// Asio's awaitable header needs <utility> first with this standard library.
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

namespace platform::macos {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

struct Outcome {
  error_code error;
  HTTPURLResponse response;
};

// Folds what the transport reported into the session's own error codes.
error_code transportError(const error_code& error) {
  if (error == beast::error::timeout || error == asio::error::operation_aborted) return URLError::timedOut;
  if (error == asio::error::connection_refused || error == asio::error::host_unreachable ||
      error == asio::error::network_unreachable || error == asio::error::timed_out) {
    return URLError::cannotConnectToHost;
  }
  if (error.category() == make_error_code(http::error::bad_version).category() &&
      error != http::error::end_of_stream &&
      error != http::error::partial_message) {
    return URLError::badServerResponse;
  }
  return URLError::networkConnectionLost;
}

std::string hostHeader(const URL& url, std::uint16_t port) {
  const bool ipv6 = url.host().find(':') != std::string::npos;
  std::string host = ipv6 ? "[" + url.host() + "]" : url.host();
  if (url.port()) host += ":" + std::to_string(port);
  return host;
}

// Resolves the URL's host, bounded by the request's deadline. An IP literal needs no lookup.
asio::awaitable<std::optional<tcp::resolver::results_type>> resolve(const URL& url, std::uint16_t port,
                                                                     asio::steady_timer::time_point deadline,
                                                                     error_code& error) {
  const auto executor = co_await asio::this_coro::executor;
  // The watchdog's expiry may already be queued when the lookup ends, so it holds the resolver
  // weakly rather than by reference.
  const auto resolver = std::make_shared<tcp::resolver>(executor);
  asio::steady_timer watchdog(executor, deadline);
  watchdog.async_wait([weak = std::weak_ptr<tcp::resolver>(resolver)](const error_code& waitError) {
    if (const auto lookup = weak.lock(); lookup && !waitError) lookup->cancel();
  });
  auto results = co_await resolver->async_resolve(url.host(), std::to_string(port),
                                                  asio::redirect_error(asio::use_awaitable, error));
  watchdog.cancel();
  if (error == asio::error::operation_aborted) {
    error = URLError::timedOut;
    co_return std::nullopt;
  }
  if (error || results.empty()) {
    error = URLError::cannotFindHost;
    co_return std::nullopt;
  }
  co_return results;
}

asio::awaitable<Outcome> perform(URLRequest request) {
  const URL& url = request.url;
  if (url.scheme() != "http" || url.host().empty()) co_return Outcome{URLError::badURL, {}};
  const std::uint16_t port = url.port().value_or(80);
  const auto deadline = asio::steady_timer::clock_type::now() + request.timeoutInterval;
  const auto executor = co_await asio::this_coro::executor;

  error_code error;
  beast::tcp_stream stream(executor);
  stream.expires_at(deadline);  // one deadline for every step that follows
  error_code literalError;
  const auto literal = asio::ip::make_address(url.host(), literalError);
  if (!literalError) {
    co_await stream.async_connect(tcp::endpoint(literal, port), asio::redirect_error(asio::use_awaitable, error));
  } else {
    const auto endpoints = co_await resolve(url, port, deadline, error);
    if (!endpoints) co_return Outcome{error, {}};
    co_await stream.async_connect(*endpoints, asio::redirect_error(asio::use_awaitable, error));
  }
  if (error) co_return Outcome{transportError(error), {}};

  http::request<http::empty_body> message{http::string_to_verb(request.httpMethod), url.pathAndQuery(), 11};
  message.set(http::field::host, hostHeader(url, port));
  message.set(http::field::user_agent, "NorvoVesk");
  message.set(http::field::accept, "*/*");
  message.set(http::field::connection, "close");
  co_await http::async_write(stream, message, asio::redirect_error(asio::use_awaitable, error));
  if (error) co_return Outcome{transportError(error), {}};

  // Interim (1xx) answers are skipped; the body of the final one is read through a small buffer
  // and dropped, so a large or endless body costs no memory (the deadline ends an endless one).
  beast::flat_buffer buffer;
  std::optional<http::response_parser<http::buffer_body>> parser;
  do {
    parser.emplace();
    // Not boost::none: this Beast version compares a length against an empty limit as larger.
    parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    co_await http::async_read_header(stream, buffer, *parser, asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return Outcome{transportError(error), {}};
  } while (parser->get().result_int() / 100 == 1);

  std::array<char, 4096> sink;
  while (!parser->is_done()) {
    parser->get().body().data = sink.data();
    parser->get().body().size = sink.size();
    co_await http::async_read(stream, buffer, *parser, asio::redirect_error(asio::use_awaitable, error));
    if (error == http::error::need_buffer) error = {};
    if (error) co_return Outcome{transportError(error), {}};
  }
  error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
  co_return Outcome{{}, HTTPURLResponse{static_cast<int>(parser->get().result_int())}};
}

}  // namespace

void URLSession::startDataTask(const asio::any_io_executor& executor, URLRequest request, Completion done) {
  asio::co_spawn(executor, perform(std::move(request)),
                 [done = std::move(done)](std::exception_ptr failure, Outcome outcome) {
                   // perform() reports every transport failure as a value; an exception here can
                   // only be an allocation failure, which leaves the request unanswered otherwise.
                   if (failure) outcome = Outcome{URLError::networkConnectionLost, {}};
                   done(outcome.error, outcome.response);
                 });
}

}  // namespace platform::macos

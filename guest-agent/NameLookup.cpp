#include "guest-agent/NameLookup.h"

#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace guest_agent {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// One request to the C library, shared by the coroutine and the library's notification thread;
// whichever lets go last frees it.
struct Lookup {
  Lookup(std::string hostName, std::string portNumber, asio::any_io_executor on)
      : host(std::move(hostName)), port(std::move(portNumber)), executor(std::move(on)) {
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    request.ar_name = host.c_str();
    request.ar_service = port.c_str();
    request.ar_request = &hints;
  }
  ~Lookup() {
    if (request.ar_result != nullptr) ::freeaddrinfo(request.ar_result);
  }

  const std::string host;
  const std::string port;
  const asio::any_io_executor executor;
  addrinfo hints{};
  gaicb request{};
  std::mutex mutex;
  asio::steady_timer* waiter = nullptr;  // Protected by mutex: null once the coroutine left
};

// Runs on the C library's thread when the lookup is done: wakes the coroutine if it still waits.
void lookupDone(sigval value) {
  const std::unique_ptr<std::shared_ptr<Lookup>> held(static_cast<std::shared_ptr<Lookup>*>(value.sival_ptr));
  const std::shared_ptr<Lookup> lookup = *held;
  const std::lock_guard lock(lookup->mutex);
  if (lookup->waiter == nullptr) return;
  asio::post(lookup->executor, [lookup] {
    const std::lock_guard wakeLock(lookup->mutex);
    if (lookup->waiter != nullptr) lookup->waiter->cancel();
  });
}

std::string lookupError(int code) {
  return code == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(code);
}

}  // namespace

asio::awaitable<NameLookupOutcome> lookUpName(std::string host, std::string port,
                                              std::chrono::steady_clock::time_point deadline) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  auto lookup = std::make_shared<Lookup>(std::move(host), std::move(port), executor);
  asio::steady_timer waiter(executor, deadline);
  lookup->waiter = &waiter;

  sigevent notification{};
  notification.sigev_notify = SIGEV_THREAD;
  notification.sigev_notify_function = lookupDone;
  notification.sigev_value.sival_ptr = new std::shared_ptr<Lookup>(lookup);
  gaicb* requests[] = {&lookup->request};
  const int started = ::getaddrinfo_a(GAI_NOWAIT, requests, 1, &notification);
  if (started != 0) {
    delete static_cast<std::shared_ptr<Lookup>*>(notification.sigev_value.sival_ptr);
    co_return NameLookupOutcome{{}, false, lookupError(started)};
  }

  boost::system::error_code woken;
  co_await waiter.async_wait(asio::redirect_error(asio::use_awaitable, woken));
  {
    const std::lock_guard lock(lookup->mutex);
    lookup->waiter = nullptr;
  }
  NameLookupOutcome outcome;
  const int result = ::gai_error(&lookup->request);
  if (result == EAI_INPROGRESS) {
    // A lookup still queued is dropped without a notification, so its share is freed here; a
    // running one cannot be stopped and lets go of its share when it ends.
    if (::gai_cancel(&lookup->request) == EAI_CANCELED) {
      delete static_cast<std::shared_ptr<Lookup>*>(notification.sigev_value.sival_ptr);
    }
    outcome.timedOut = true;
  } else if (result != 0) {
    outcome.error = lookupError(result);
  } else {
    for (const addrinfo* entry = lookup->request.ar_result; entry != nullptr; entry = entry->ai_next) {
      if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
      tcp::endpoint endpoint;
      std::memcpy(endpoint.data(), entry->ai_addr, entry->ai_addrlen);
      outcome.endpoints.push_back(endpoint);
    }
  }
  co_return outcome;
}

}  // namespace guest_agent

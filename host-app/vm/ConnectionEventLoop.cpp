/*
 * Watches a socket from a thread of its own and turns the end of the link into a QueueEvent on the
 * queue. The thread sleeps in poll() on two descriptors, the socket and an eventfd that
 * shutdownGracefully() writes to, so it can be stopped while the link is quiet. It reads no data
 * from the socket.
 */
#include "host-app/vm/ConnectionEventLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <boost/asio/post.hpp>

namespace norvo::vm {

namespace {

std::system_error lastError(const char* what) {
  return std::system_error(errno, std::generic_category(), what);
}

// Blocks until the peer ends the stream, the socket fails or `wakeDescriptor` is signalled; then
// reports the first two on the queue.
void watchLink(int socket, int wakeDescriptor, std::shared_ptr<QueueEvent> linkEnded,
               boost::asio::any_io_executor queue) {
  pthread_setname_np(pthread_self(), "vm-agent-link");
  // POLLIN is not requested for the socket, so arriving data does not wake the thread. Errors and
  // hang-ups are reported by poll() unasked.
  pollfd watched[2] = {{socket, POLLRDHUP, 0}, {wakeDescriptor, POLLIN, 0}};
  std::exception_ptr failure;
  for (;;) {
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      failure = std::make_exception_ptr(lastError("Watching the guest agent link failed"));
      break;
    }
    // Tested before the socket, so a shutdown wins when both are ready.
    if (watched[1].revents != 0) return;  // shut down: nothing to report
    const short events = watched[0].revents;
    // Comes before the hang-up test because both bits can be set together, and the error would
    // then be lost.
    if (events & POLLERR) {
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length);
      failure = std::make_exception_ptr(
          std::system_error(error, std::generic_category(), "Guest agent link failed"));
      break;
    }
    // These leave `failure` empty, so waiters resume without an exception.
    if (events & (POLLRDHUP | POLLHUP | POLLNVAL)) break;
  }
  // The event belongs to the queue's thread, so it is set there; the posted item shares ownership
  // of it.
  boost::asio::post(queue, [linkEnded = std::move(linkEnded), failure] { linkEnded->set(failure); });
}

}  // namespace

ConnectionEventLoop::ConnectionEventLoop(int socketDescriptor,
                                         std::shared_ptr<QueueEvent> linkEnded,
                                         boost::asio::any_io_executor queue) {
  // A private duplicate stays valid if the caller closes its own descriptor, whose number could
  // then be reused for another file.
  watchedDescriptor_ = ::fcntl(socketDescriptor, F_DUPFD_CLOEXEC, 0);
  if (watchedDescriptor_ < 0) throw lastError("Duplicating the guest agent socket failed");
  wakeDescriptor_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeDescriptor_ < 0) {
    // Captured before close(), which may overwrite errno.
    const std::system_error error = lastError("Creating the event loop's wake-up failed");
    ::close(watchedDescriptor_);
    throw error;
  }
  try {
    // If the thread cannot start, the destructor will not run for this half-built object, so the
    // handler closes both descriptors.
    thread_ = std::thread(watchLink, watchedDescriptor_, wakeDescriptor_, std::move(linkEnded),
                          std::move(queue));
  } catch (...) {
    ::close(wakeDescriptor_);
    ::close(watchedDescriptor_);
    throw;
  }
}

ConnectionEventLoop::~ConnectionEventLoop() { shutdownGracefully(); }

void ConnectionEventLoop::shutdownGracefully() {
  // Makes a second call harmless, such as the destructor's after an explicit shutdown.
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  // A full counter (it never is) would still leave the descriptor readable, so the result can go.
  (void)!::write(wakeDescriptor_, &one, sizeof one);
  // The join comes before the closes, so the thread never polls a closed descriptor.
  thread_.join();
  ::close(wakeDescriptor_);
  ::close(watchedDescriptor_);
  wakeDescriptor_ = watchedDescriptor_ = -1;
}

}  // namespace norvo::vm

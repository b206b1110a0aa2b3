/*
 * Serves the vhost-user protocol on a unix socket, one front end at a time, and connects its
 * requests to two virtqueues and a vsock device. accept starts a session, readNext receives one
 * message with its descriptors, and handle applies it to the shared memory, the rings or the
 * device. Once a kick descriptor is set, watchKick passes the guest's signals to the device
 * through kicked. A request that handle rejects, a short read or a lost connection leads to
 * endSession, after which the acceptor can take a new front end.
 */
#include "platform/vsock/VhostUserBackend.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>

namespace platform::vsock {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// Requests of the vhost-user protocol that this back end answers.
enum Request : std::uint32_t {
  kGetFeatures = 1,
  kSetFeatures = 2,
  kSetOwner = 3,
  kResetOwner = 4,
  kSetMemTable = 5,
  kSetVringNum = 8,
  kSetVringAddr = 9,
  kSetVringBase = 10,
  kGetVringBase = 11,
  kSetVringKick = 12,
  kSetVringCall = 13,
  kSetVringErr = 14,
  kGetProtocolFeatures = 15,
  kSetProtocolFeatures = 16,
  kGetQueueNum = 17,
  kSetVringEnable = 18,
  kGetConfig = 24,
  kSetConfig = 25,
};

constexpr std::uint32_t kVersion = 0x1;
constexpr std::uint32_t kReplyFlag = 0x4;
constexpr std::uint64_t kFeatureVersion1 = 1ull << 32;
constexpr std::uint64_t kFeatureProtocolFeatures = 1ull << 30;
constexpr std::uint64_t kProtocolConfig = 1ull << 9;
constexpr std::uint64_t kVringNoFd = 0x100;
constexpr std::size_t kMaxPayload = 4096;
constexpr std::size_t kMaxFds = 8;
constexpr std::size_t kMaxRegions = 8;

// This and the two structs below are copied byte for byte from or to message payloads, so their
// field order and widths are the wire format.
struct VringState {
  std::uint32_t index;
  std::uint32_t num;
};
struct VringAddress {
  std::uint32_t index;
  std::uint32_t flags;
  std::uint64_t descriptors;
  std::uint64_t used;
  std::uint64_t available;
  std::uint64_t log;
};
struct ConfigHeader {
  std::uint32_t offset;
  std::uint32_t size;
  std::uint32_t flags;
};

}  // namespace

// One received request. It owns the descriptors that came with it, so those a handler does not
// move out are closed when the message is dropped.
struct VhostUserBackend::Message {
  std::uint32_t request = 0;
  std::uint32_t flags = 0;
  std::vector<std::uint8_t> payload;
  std::vector<posix::UniqueFd> fds;

  template <typename T>
  std::optional<T> as() const {
    // Only a payload that is too short fails; extra bytes at its end are ignored.
    if (payload.size() < sizeof(T)) return std::nullopt;
    T value;
    std::memcpy(&value, payload.data(), sizeof value);
    return value;
  }
};

VhostUserBackend::VhostUserBackend(asio::io_context& io, std::filesystem::path socketPath, VsockDeviceOptions options,
                                   std::function<void()> onSessionEnd)
    : io_(io),
      socketPath_(std::move(socketPath)),
      acceptor_(io),
      onSessionEnd_(std::move(onSessionEnd)),
      device_(io, std::move(options), queues_[0].ring, queues_[1].ring) {
  std::error_code ignored;
  std::filesystem::remove(socketPath_, ignored);
  acceptor_ = asio::local::stream_protocol::acceptor(io_, asio::local::stream_protocol::endpoint(socketPath_.string()));
  accept();
}

VhostUserBackend::~VhostUserBackend() {
  error_code ignored;
  // Closing makes a pending wait complete with operation_aborted, which the handlers test before
  // they touch any member.
  acceptor_.close(ignored);
  if (session_) session_->close(ignored);
  std::error_code removeIgnored;
  std::filesystem::remove(socketPath_, removeIgnored);
}

void VhostUserBackend::accept() {
  acceptor_.async_accept([this](const error_code& error, Socket socket) {
    if (error == asio::error::operation_aborted) return;
    // While a session exists, a further connection is closed as its socket goes out of scope, and
    // accepting goes on.
    if (!error && !session_) {
      // Blocking reads of each message's rest: the front end (the emulator, not the guest)
      // writes every message whole.
      error_code ignored;
      socket.non_blocking(false, ignored);
      session_.emplace(std::move(socket));
      readNext();
    }
    accept();
  });
}

void VhostUserBackend::readNext() {
  // Only readiness is awaited, because the data has to be taken with recvmsg: descriptors travel
  // as ancillary data beside the header bytes, and a plain read would lose them.
  session_->async_wait(Socket::wait_read, [this](const error_code& error) {
    if (error == asio::error::operation_aborted || !session_) return;
    if (error) return endSession();
    // The front end writes each message whole, header and payload together; wait for all of it.
    Message message;
    std::uint32_t header[3];
    iovec io{header, sizeof header};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    msghdr msg{};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(session_->native_handle(), &msg, MSG_CMSG_CLOEXEC | MSG_WAITALL);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      // The control length includes its own header; two descriptors leave 8 bytes of data, and 8 /
      // 4 = 2.
      const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (std::size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        // Ownership is taken before the header is checked, so the early returns below close what
        // was received.
        message.fds.emplace_back(fd);
      }
    }
    // A closed connection gives n = 0 and ends here too. MSG_CTRUNC means that more control data
    // came than fits, so descriptors are missing. The size limit is applied before the payload
    // buffer is allocated.
    if (n != static_cast<ssize_t>(sizeof header) || (msg.msg_flags & MSG_CTRUNC) || header[2] > kMaxPayload) {
      return endSession();
    }
    message.request = header[0];
    message.flags = header[1];
    message.payload.resize(header[2]);
    if (!message.payload.empty() &&
        ::recv(session_->native_handle(), message.payload.data(), message.payload.size(), MSG_WAITALL) !=
            static_cast<ssize_t>(message.payload.size())) {
      return endSession();
    }
    if (!handle(message)) return endSession();
    if (session_) readNext();
  });
}

void VhostUserBackend::reply(const Message& request, const void* payload, std::size_t size) {
  std::vector<std::uint8_t> bytes(12 + size);
  const std::uint32_t header[3] = {request.request, kVersion | kReplyFlag, static_cast<std::uint32_t>(size)};
  std::memcpy(bytes.data(), header, sizeof header);
  if (size > 0) std::memcpy(bytes.data() + sizeof header, payload, size);
  error_code error;
  asio::write(*session_, asio::buffer(bytes), error);
}

// Applies one request; false means that it was malformed or could not be carried out, and makes
// readNext end the session. Requests that name a queue go through queueIndex, which yields null
// for an index out of range.
bool VhostUserBackend::handle(Message& m) {
  const auto queueIndex = [&](std::uint32_t index) -> Queue* { return index < queues_.size() ? &queues_[index] : nullptr; };
  switch (m.request) {
    case kGetFeatures: {
      const std::uint64_t offered = kFeatureVersion1 | kFeatureProtocolFeatures;
      reply(m, &offered, sizeof offered);
      return true;
    }
    case kSetFeatures: {
      const auto value = m.as<std::uint64_t>();
      if (!value) return false;
      features_ = *value;
      if (!(features_ & kFeatureProtocolFeatures)) {
        for (Queue& q : queues_) q.ring.setEnabled(true);  // without them, rings start enabled
      }
      return true;
    }
    case kGetProtocolFeatures: {
      const std::uint64_t offered = kProtocolConfig;
      reply(m, &offered, sizeof offered);
      return true;
    }
    case kSetProtocolFeatures: {
      const auto value = m.as<std::uint64_t>();
      if (!value) return false;
      protocolFeatures_ = *value;
      return true;
    }
    case kGetQueueNum: {
      const std::uint64_t count = queues_.size();
      reply(m, &count, sizeof count);
      return true;
    }
    case kSetOwner:
    case kSetVringErr:
    case kSetConfig:
      return true;
    case kResetOwner:
      device_.reset();
      return true;
    case kSetMemTable:
      return setMemoryTable(m);
    case kSetVringNum: {
      const auto state = m.as<VringState>();
      Queue* q = state ? queueIndex(state->index) : nullptr;
      return q && q->ring.setSize(state->num);
    }
    case kSetVringBase: {
      const auto state = m.as<VringState>();
      Queue* q = state ? queueIndex(state->index) : nullptr;
      // The wire field has 32 bits but a ring index 16, so a larger value is refused rather than
      // cut off. setAddresses starts the used index from this one, so the base has to arrive
      // before the addresses.
      if (!q || state->num > 0xFFFF) return false;
      q->ring.setNextAvailable(static_cast<std::uint16_t>(state->num));
      return true;
    }
    case kSetVringAddr: {
      const auto address = m.as<VringAddress>();
      Queue* q = address ? queueIndex(address->index) : nullptr;
      // The message lists used before available, while RingAddresses has them the other way round.
      // The size must have been set by now, or setAddresses fails.
      return q && q->ring.setAddresses(memory_, {address->descriptors, address->available, address->used});
    }
    case kGetVringBase: {
      const auto state = m.as<VringState>();
      Queue* q = state ? queueIndex(state->index) : nullptr;
      if (!q) return false;
      // Dropping the kick descriptor first stops further signals for this queue. detach keeps the
      // index, so the answer below can still tell the front end where to resume.
      q->kick.reset();
      q->ring.detach();
      if (state->index < 2) device_.reset();  // the driver stops: its connections end
      const VringState answer{state->index, q->ring.nextAvailable()};
      reply(m, &answer, sizeof answer);
      return true;
    }
    case kSetVringKick:
    case kSetVringCall: {
      const auto value = m.as<std::uint64_t>();
      // The low byte is the queue index and bit 8 says that no descriptor is attached: 0x101 means
      // queue 1 without one, 0x001 queue 1 with exactly one.
      Queue* q = value ? queueIndex(static_cast<std::uint32_t>(*value & 0xFF)) : nullptr;
      if (!q) return false;
      posix::UniqueFd fd;
      if (!(*value & kVringNoFd)) {
        if (m.fds.size() != 1) return false;
        fd = std::move(m.fds[0]);
      }
      const std::size_t index = static_cast<std::size_t>(q - queues_.data());
      if (m.request == kSetVringCall) {
        q->ring.setCallFd(std::move(fd));
        return true;
      }
      q->kick.reset();
      if (fd.valid()) {
        q->kick = std::make_unique<asio::posix::stream_descriptor>(io_, fd.release());
        watchKick(index);
        kicked(index);  // buffers may be waiting already
      }
      return true;
    }
    case kSetVringEnable: {
      const auto state = m.as<VringState>();
      Queue* q = state ? queueIndex(state->index) : nullptr;
      if (!q) return false;
      // pop returns nothing while a queue is disabled, and watchKick has already consumed any
      // signal that came then. Enabling therefore acts as a kick, or waiting buffers could sit
      // until the guest signals again.
      q->ring.setEnabled(state->num != 0);
      if (state->num) kicked(static_cast<std::size_t>(q - queues_.data()));
      return true;
    }
    case kGetConfig: {
      auto header = m.as<ConfigHeader>();
      // With a 12-byte header the largest size is 4084, which keeps the answer within kMaxPayload.
      if (!header || header->size > kMaxPayload - sizeof(ConfigHeader)) return false;
      std::vector<std::uint8_t> answer(sizeof(ConfigHeader) + header->size, 0);
      const std::uint64_t cid = device_.options().guestCid;
      const std::uint8_t* config = reinterpret_cast<const std::uint8_t*>(&cid);
      for (std::uint32_t i = 0; i < header->size; ++i) {
        // The sum is 64 bits wide so that a large offset cannot wrap back into the cid. Bytes past
        // its 8 stay zero: offset 4 with size 8 gives the cid's last four bytes and then four
        // zeros.
        const std::uint64_t at = std::uint64_t{header->offset} + i;
        if (at < sizeof cid) answer[sizeof(ConfigHeader) + i] = config[at];
      }
      std::memcpy(answer.data(), &*header, sizeof(ConfigHeader));
      reply(m, answer.data(), answer.size());
      return true;
    }
    default:
      return true;  // nothing offered needs it; ignoring keeps the front end going
  }
}

bool VhostUserBackend::setMemoryTable(Message& m) {
  std::uint32_t count = 0;
  if (m.payload.size() < 8) return false;
  std::memcpy(&count, m.payload.data(), sizeof count);
  // The count sits in an 8-byte prefix and each region takes 32 bytes, so two regions need 72
  // bytes and two descriptors. The limit on count comes first and keeps the product small.
  if (count > kMaxRegions || m.payload.size() < 8 + count * sizeof(MemoryRegion) || m.fds.size() != count) return false;
  std::vector<MemoryRegion> regions(count);
  // The copy relies on MemoryRegion having the field order of the wire format; reordering its
  // members would break this.
  std::memcpy(regions.data(), m.payload.data() + 8, count * sizeof(MemoryRegion));
  // Rings already set up stay where they are in guest memory; only the mapping changes under them.
  for (Queue& q : queues_) q.ring.detach();
  // The rings were detached above because map unmaps the old regions, which would leave their
  // pointers dangling.
  try {
    memory_.map(regions, std::move(m.fds));
  } catch (const std::exception&) {
    device_.reset();
    return false;
  }
  // The result is ignored on purpose: a queue without addresses yet returns false, and one whose
  // rings are not in the new memory stays detached.
  for (Queue& q : queues_) q.ring.relocate(memory_);
  return true;
}

void VhostUserBackend::watchKick(std::size_t index) {
  Queue& q = queues_[index];
  q.kick->async_wait(asio::posix::stream_descriptor::wait_read, [this, index, kick = q.kick.get()](const error_code& error) {
    // The captured pointer is compared, not dereferenced, to recognise a wait that belongs to a
    // kick descriptor since replaced or dropped.
    if (error == asio::error::operation_aborted || queues_[index].kick.get() != kick) return;
    std::uint64_t count;
    // Reading takes the pending signal off the descriptor; otherwise the next wait would complete
    // at once, again and again.
    [[maybe_unused]] const ssize_t n = ::read(kick->native_handle(), &count, sizeof count);
    if (error) return;
    kicked(index);
    watchKick(index);
  });
}

// Queue 0 carries data to the guest and queue 1 data from it; a kick on another queue has no
// effect.
void VhostUserBackend::kicked(std::size_t index) {
  if (index == 0) device_.receiveKicked();
  if (index == 1) device_.transmitKicked();
}

// Returns to the state without a front end. The rings let go of their pointers before
// memory_.clear unmaps what they point to, and the callback runs last, when session, queues and
// memory have been dropped.
void VhostUserBackend::endSession() {
  error_code ignored;
  if (session_) session_->close(ignored);
  session_.reset();
  for (Queue& q : queues_) {
    q.kick.reset();
    q.ring.detach();
    q.ring.setEnabled(false);
  }
  device_.reset();
  memory_.clear();
  if (onSessionEnd_) onSessionEnd_();
}

}  // namespace platform::vsock

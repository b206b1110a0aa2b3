/*
 * Turns text lines arriving on a FIFO into calls on the simulated network. A timer callback drains
 * the descriptor into a buffer, cuts off each finished line, runs it and arms the timer again.
 * Lines therefore take effect in the order written, on the thread that runs the timers.
 */
#include "platform/matter/network/simulated/SimulatedControl.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "platform/matter/core/Logging.h"
#include "platform/matter/system/PlatformManager.h"

namespace matter::network {
namespace {

constexpr const char* kModule = "SimNet";

// Reads two digits per byte, so "0a1f" gives 0x0A, 0x1F. On false, `out` may hold the bytes read
// so far.
bool parseHex(const std::string& text, Bytes& out) {
  if (text.size() % 2 != 0) return false;
  out.clear();
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(text.c_str() + i, "%2x", &value) != 1) return false;
    out.push_back(static_cast<uint8_t>(value));
  }
  return true;
}

}  // namespace

SimulatedControlChannel::~SimulatedControlChannel() {
  // The pending timer holds a raw pointer to this object, so it has to go before the object does.
  system::PlatformMgr().cancelTimer(poll, this);
  if (fd_ >= 0) close(fd_);
}

Error SimulatedControlChannel::start(const std::string& path) {
  // O_NONBLOCK also governs the later reads: with no data waiting, they return at once instead of
  // stalling the event loop.
  fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    MATTER_LOG_ERROR(kModule, "Control channel %s not opened: %s", path.c_str(), std::strerror(errno));
    return Error(errors::kOpenFileFailed);
  }
  return system::PlatformMgr().startTimer(system::Milliseconds(kPollMs), poll, this);
}

void SimulatedControlChannel::poll(void* context) {
  auto* channel = static_cast<SimulatedControlChannel*>(context);
  char buffer[512];
  ssize_t got = 0;
  while ((got = read(channel->fd_, buffer, sizeof buffer)) > 0) channel->pending_.append(buffer, static_cast<size_t>(got));
  // One read may bring several lines or only part of one. The unfinished tail stays in `pending_`
  // until a later poll brings its newline.
  for (size_t end = channel->pending_.find('\n'); end != std::string::npos; end = channel->pending_.find('\n')) {
    const std::string line = channel->pending_.substr(0, end);
    channel->pending_.erase(0, end + 1);
    (void)channel->run(line);
  }
  // Each timer fires once, so polling goes on only because it is armed again here.
  system::PlatformMgr().startTimer(system::Milliseconds(kPollMs), poll, context);
}

Error SimulatedControlChannel::run(const std::string& line) {
  std::istringstream words(line);
  std::string command, name;
  words >> command >> name;
  if (command == "unreachable" || command == "reachable") return network_.setReachable(name, command == "reachable");
  if (command == "set") {
    std::string path, hex;
    words >> path >> hex;
    unsigned endpoint = 0, cluster = 0, attribute = 0;
    Bytes tlv;
    // "1/6/0" gives endpoint 1, cluster 6, attribute 0. The endpoint is checked before it is
    // narrowed to 16 bits, since 65537 would otherwise become 1.
    if (std::sscanf(path.c_str(), "%u/%u/%u", &endpoint, &cluster, &attribute) == 3 && endpoint <= 0xFFFF &&
        parseHex(hex, tlv)) {
      return network_.setAttribute(name, {static_cast<uint16_t>(endpoint), cluster, attribute}, tlv);
    }
  }
  if (command == "checkin") {
    uint32_t counter = 0;
    if (words >> counter) return network_.checkIn(name, counter);
  }
  MATTER_LOG_ERROR(kModule, "Control line not understood: %s", line.c_str());
  return Error(errors::kInvalidArgument);
}

}  // namespace matter::network

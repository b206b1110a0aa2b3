#pragma once
// Lets a test outside the process steer the simulated devices of the process's network: it
// writes command lines into a FIFO (named by NORVO_MATTER_SIM_CONTROL) that the Matter thread
// polls. Commands: "unreachable <device>", "reachable <device>", "set <device>
// <endpoint>/<cluster>/<attribute> <hex TLV>" and "checkin <device> <counter>".

#include <string>

#include "platform/matter/core/Error.h"
#include "platform/matter/network/simulated/SimulatedDeviceNetwork.h"

namespace matter::network {

// Only on the Matter thread. Lives as long as the process's network.
class SimulatedControlChannel {
 public:
  // Polls every 20 ms on the event loop's clock.
  static constexpr uint32_t kPollMs = 20;

  explicit SimulatedControlChannel(SimulatedDeviceNetwork& network) : network_(network) {}
  ~SimulatedControlChannel();
  SimulatedControlChannel(const SimulatedControlChannel&) = delete;
  SimulatedControlChannel& operator=(const SimulatedControlChannel&) = delete;

  // Opens the FIFO at `path` without waiting for a writer and starts polling it. The open's
  // failure (logged) leaves the channel idle.
  Error start(const std::string& path);
  // Runs one command line; kInvalidArgument (logged) for a line it does not understand,
  // kNotFound for an unknown device.
  Error run(const std::string& line);

 private:
  static void poll(void* channel);

  SimulatedDeviceNetwork& network_;
  int fd_ = -1;
  std::string pending_;  // a line not yet ended
};

}  // namespace matter::network

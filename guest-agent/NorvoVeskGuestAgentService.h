#pragma once
// The guest agent's one service object: the five operations of VMAgent.
//
// Thread safety: runs only on the agent's service executor, a single thread, which makes the
// operations run one at a time. The interface list and /proc are read synchronously; the
// operations that run systemctl give the executor up while they wait for the child, and
// checkHealth while it waits for the HTTP response, so one slow command delays no other call.
// The calls that run systemctl are admitted through a SystemctlAdmission: a few at once, a
// bounded line behind them, and a call turned away answers with kAgentBusyOutput.

#include <chrono>
#include <memory>

#include <spdlog/logger.h>

#include "guest-agent/HealthProbe.h"
#include "guest-agent/SystemctlAdmission.h"
#include "guest-agent/SystemctlRunner.h"
#include "protocol/VMAgentServiceProtocols.h"

namespace guest_agent {

using protocol::CallContext;
using protocol::VMAgent::Async;

inline constexpr const char* kNoAddress = "0.0.0.0";
inline constexpr const char* kHealthLoggerLabel = "NorvoVeskGuestAgent.checkHealth";

class NorvoVeskGuestAgentService final : public protocol::VMAgent::SimpleServiceProtocol {
 public:
  // `systemctl` runs the unit commands; `logSink` receives the health probe's lines.
  NorvoVeskGuestAgentService(SystemctlRunner systemctl, spdlog::sink_ptr logSink,
                             std::chrono::steady_clock::duration probeTimeout = kHealthProbeTimeout);

  // The first qualifying IPv4 address of the guest, or "0.0.0.0".
  Async<GetIPAddressResponse> getIPAddress(google::protobuf::Empty request, const CallContext& context) override;

  // The /proc memory summary and every process. Throws (answered as UNKNOWN) when /proc/meminfo
  // cannot be read or /proc cannot be listed.
  Async<GetMemoryUsageResponse> getMemoryUsage(google::protobuf::Empty request, const CallContext& context) override;

  // systemctl start|stop|restart <name>; refuses an invalid name or an unknown action with
  // exit code -1 without running anything. A call the admission turns away answers success
  // false, exit code -1 and kAgentBusyOutput. A cancelled call ends the running systemctl.
  Async<ControlServiceResponse> controlService(ControlServiceRequest request, const CallContext& context) override;

  // systemctl is-active <name>, then systemctl show <name> --property=SubState --value. A call
  // the admission turns away answers is_active false and kAgentBusyOutput as status and sub_state.
  Async<GetServiceStatusResponse> getServiceStatus(GetServiceStatusRequest request, const CallContext& context) override;

  // An HTTP GET of the URL: healthy for a status of 200 to 299; a failure's reason in `error`.
  Async<CheckHealthResponse> checkHealth(CheckHealthRequest request, const CallContext& context) override;

 private:
  SystemctlRunner systemctl_;
  SystemctlAdmission systemctlAdmission_;
  spdlog::sink_ptr logSink_;
  std::chrono::steady_clock::duration probeTimeout_;
};

}  // namespace guest_agent

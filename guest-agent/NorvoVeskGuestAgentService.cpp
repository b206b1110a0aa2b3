#include "guest-agent/NorvoVeskGuestAgentService.h"

#include "guest-agent/AgentLog.h"
#include "guest-agent/PrimaryIPv4Address.h"
#include "guest-agent/ProcMemoryUsage.h"
#include "guest-agent/ServiceName.h"

namespace guest_agent {
namespace {

// The systemctl verb of an action, or nullptr for unspecified and unrecognised values.
const char* verbOf(ServiceAction action) {
  switch (action) {
    case SERVICE_ACTION_START: return "start";
    case SERVICE_ACTION_STOP: return "stop";
    case SERVICE_ACTION_RESTART: return "restart";
    default: return nullptr;
  }
}

ControlServiceResponse controlFailure(const char* message) {
  ControlServiceResponse response;
  response.set_success(false);
  response.set_message(message);
  // A process exit status lies between 0 and 255, so -1 cannot be confused with a status systemctl
  // itself exited with.
  response.set_exit_code(-1);
  return response;
}

// The steady clock keeps the duration right even when the guest's wall clock is set during a
// probe.
double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

NorvoVeskGuestAgentService::NorvoVeskGuestAgentService(SystemctlRunner systemctl,
                                                       spdlog::sink_ptr logSink,
                                                       std::chrono::steady_clock::duration probeTimeout)
    : systemctl_(std::move(systemctl)), logSink_(std::move(logSink)), probeTimeout_(probeTimeout) {}

Async<GetIPAddressResponse> NorvoVeskGuestAgentService::getIPAddress(google::protobuf::Empty,
                                                                     const CallContext&) {
  GetIPAddressResponse response;
  response.set_ip_address(primaryIPv4Address().value_or(kNoAddress));
  co_return response;
}

Async<GetMemoryUsageResponse> NorvoVeskGuestAgentService::getMemoryUsage(google::protobuf::Empty,
                                                                         const CallContext&) {
  GetMemoryUsageResponse response;
  *response.mutable_system() = ProcMemoryUsage::readSystemMemory(ProcMemoryUsage::kProcRoot);
  // The loop variable is a non-const reference so that each entry can be moved into the response;
  // the returned vector lives until the loop ends.
  for (ProcessMemoryUsage& process : ProcMemoryUsage::readProcesses(ProcMemoryUsage::kProcRoot)) {
    *response.add_processes() = std::move(process);
  }
  co_return response;
}

Async<ControlServiceResponse> NorvoVeskGuestAgentService::controlService(ControlServiceRequest request,
                                                                         const CallContext& context) {
  if (!isValidServiceName(request.service_name())) co_return controlFailure("Invalid service name");
  const char* verb = verbOf(request.action());
  if (verb == nullptr) co_return controlFailure("Unknown action");

  const std::optional<SystemctlAdmission::Ticket> ticket =
      co_await systemctlAdmission_.admit(*context.cancellation);
  if (!ticket) co_return controlFailure(kAgentBusyOutput);
  std::vector<std::string> arguments{verb, request.service_name()};
  const SystemctlResult result =
      co_await systemctl_.runSystemctl(std::move(arguments), *context.cancellation);
  ControlServiceResponse response;
  response.set_success(result.exitCode == 0);
  response.set_message(result.output);
  response.set_exit_code(result.exitCode);
  co_return response;
}

Async<GetServiceStatusResponse> NorvoVeskGuestAgentService::getServiceStatus(
    GetServiceStatusRequest request, const CallContext& context) {
  GetServiceStatusResponse response;
  const std::string& name = request.service_name();
  if (!isValidServiceName(name)) {
    response.set_is_active(false);
    response.set_status("invalid");
    response.set_sub_state("invalid service name");
    co_return response;
  }
  const std::optional<SystemctlAdmission::Ticket> ticket =
      co_await systemctlAdmission_.admit(*context.cancellation);
  if (!ticket) {
    response.set_is_active(false);
    response.set_status(kAgentBusyOutput);
    response.set_sub_state(kAgentBusyOutput);
    co_return response;
  }
  // Each list is built before its co_await: GCC cannot keep a braced list alive across one.
  std::vector<std::string> isActive{"is-active", name};
  const SystemctlResult active =
      co_await systemctl_.runSystemctl(std::move(isActive), *context.cancellation);
  std::vector<std::string> show{"show", name, "--property=SubState", "--value"};
  const SystemctlResult subState =
      co_await systemctl_.runSystemctl(std::move(show), *context.cancellation);
  response.set_is_active(active.output == "active");
  response.set_status(active.output);
  response.set_sub_state(subState.output);
  co_return response;
}

Async<CheckHealthResponse> NorvoVeskGuestAgentService::checkHealth(CheckHealthRequest request,
                                                                   const CallContext&) {
  const auto logger = makeAgentLogger(kHealthLoggerLabel, logSink_);
  const auto start = std::chrono::steady_clock::now();
  const HttpProbeOutcome outcome = co_await probeHttp(request.url(), probeTimeout_);
  const double elapsed = secondsSince(start);

  CheckHealthResponse response;
  // An empty error means a response arrived, whatever its status: a 404 sets status_code 404 and
  // healthy false, and leaves error empty.
  if (outcome.error.empty()) {
    response.set_status_code(outcome.statusCode);
    response.set_healthy(outcome.statusCode >= 200 && outcome.statusCode <= 299);
    logger->debug("Health check to {} completed in {:.3f} seconds with status {}", request.url(),
                  elapsed, outcome.statusCode);
  } else {
    // The status code and healthy flag keep their protobuf defaults here, 0 and false.
    response.set_error(outcome.error);
    logger->debug("Health check to {} failed in {:.3f} seconds: {}", request.url(), elapsed,
                  outcome.error);
  }
  co_return response;
}

}  // namespace guest_agent

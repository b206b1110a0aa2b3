// vmagent-call: makes one VMAgent call on a guest agent's unix socket and prints the answer as one
// line of JSON, for people and scripts.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/use_future.hpp>
#include <google/protobuf/util/json_util.h>
#include <grpcpp/create_channel_posix.h>

#include "protocol/ServiceAction.h"
#include "protocol/VMAgentClient.h"

namespace {

using google::protobuf::Empty;
using protocol::VMAgent::Client;

// Scripts branch on these values and kUsageText lists them, so both change together. An answer
// that cannot be turned into JSON also ends with kCallFailed.
constexpr int kAnswered = 0;
constexpr int kCallFailed = 1;
constexpr int kUsage = 2;
constexpr int kNoConnection = 3;

constexpr const char* kUsageText =
    "usage: vmagent-call [--timeout SECONDS] <unix-socket-path> <Method> [args]\n"
    "  GetIPAddress\n"
    "  GetMemoryUsage\n"
    "  ControlService <service-name> <start|stop|restart|unspecified|NUMBER>\n"
    "  GetServiceStatus <service-name>\n"
    "  CheckHealth <url>\n"
    "Prints the answer as one line of JSON (lowerCamelCase names, every field shown).\n"
    "--timeout gives the call a deadline (default: none, the call waits for its answer).\n"
    "Exit status: 0 answered, 1 the call failed (its gRPC status on stderr), 2 usage,\n"
    "3 no connection to the socket.\n";

// A connected, close-on-exec stream socket to `path`, or -1 with errno set.
int connectUnixSocket(const std::string& path) {
  // The path needs room for a terminating null: with the 108-byte sun_path of Linux, 107
  // characters fit and 108 are refused, rather than being cut short and naming another socket.
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  address.sun_family = AF_UNIX;
  // copy writes no terminator; the zero-initialised address supplies it.
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // close can overwrite errno, and main prints the reason connect left there, so it is kept
    // across the close.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// "start", "SERVICE_ACTION_START" or a number; nothing for any other text.
std::optional<ServiceAction> parseServiceAction(std::string_view text) {
  for (ServiceAction action : protocol::allServiceActions()) {
    // Each schema name must be at least as long as the 15-character prefix, or substr throws.
    // SERVICE_ACTION_START loses the prefix and is lowered to start; the comparison is exact, so
    // START or Start matches neither form.
    const std::string_view schemaName = protocol::serviceActionName(action);
    constexpr std::string_view prefix = "SERVICE_ACTION_";
    std::string shortName(schemaName.substr(prefix.size()));
    for (char& c : shortName) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text == schemaName || text == shortName) return action;
  }
  std::int32_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text has to be the number: 3x stops before the x, an empty text or +3 has no number
  // for from_chars, and a value beyond 32 bits gives an error. Each of these yields nothing.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return protocol::serviceActionFromNumber(number);
}

// The command line once its options are taken out.
struct Invocation {
  std::optional<double> timeoutSeconds;
  std::vector<std::string> positional;  // socket path, method, the method's arguments
};

// Prints what is wrong with the command line and the usage; returns the usage status.
int usageError(const std::string& problem) {
  std::fprintf(stderr, "vmagent-call: %s\n%s", problem.c_str(), kUsageText);
  return kUsage;
}

// Makes the call `invoke` stands for with the Protocol Buffers encoder and decoder, the
// deadline of `options` and the default handler, then prints the answer or the failure.
template <class Output, class Input, class Invoke>
int callAndPrint(const Input& message, const Invocation& invocation, Invoke invoke) {
  protocol::CallOptions callOptions;
  if (invocation.timeoutSeconds) {
    // The deadline is a point in time counted from here, so connecting is not part of the timeout.
    // The cast turns fractional seconds such as 0.5 into whole clock ticks.
    callOptions.deadline = std::chrono::system_clock::now() +
                           std::chrono::duration_cast<std::chrono::system_clock::duration>(
                               std::chrono::duration<double>(*invocation.timeoutSeconds));
  }
  // Callers name Output, while Input and Invoke are deduced. The use_future token makes the call
  // hand back a future for this thread to wait on.
  auto answer = invoke(protocol::SingleRequest<Input>{{}, message}, protocol::protobufSerializer<Input>(),
                       protocol::protobufDeserializer<Output>(), callOptions,
                       protocol::returnMessage<Output>, boost::asio::use_future);
  try {
    // get blocks until the call ends and rethrows its failure, so an RpcError surfaces here. Other
    // exception types are not caught below and leave the function.
    const Output response = answer.get();
    std::string json;
    google::protobuf::util::JsonPrintOptions options;
    // Without this, fields holding their default, such as 0, false or an empty string, would be
    // missing from the JSON.
    options.always_print_primitive_fields = true;
    if (!google::protobuf::util::MessageToJsonString(response, &json, options).ok()) {
      std::fprintf(stderr, "vmagent-call: the answer cannot be shown as JSON\n");
      return kCallFailed;
    }
    std::printf("%s\n", json.c_str());
    return kAnswered;
  } catch (const protocol::RpcError& error) {
    if (invocation.timeoutSeconds && error.code() == grpc::StatusCode::DEADLINE_EXCEEDED) {
      std::fprintf(stderr, "vmagent-call: no answer within %g s (--timeout)\n", *invocation.timeoutSeconds);
      return kCallFailed;
    }
    std::fprintf(stderr, "vmagent-call: call failed with status %d: %s\n",
                 static_cast<int>(error.code()), error.what());
    return kCallFailed;
  }
}

// What is wrong with the method and its arguments, if anything, found before any connection.
std::optional<std::string> usageProblem(const Invocation& invocation) {
  constexpr std::pair<std::string_view, std::size_t> kArguments[] = {
      {"GetIPAddress", 0}, {"GetMemoryUsage", 0}, {"ControlService", 2}, {"GetServiceStatus", 1}, {"CheckHealth", 1}};
  const std::string_view method = invocation.positional[1];
  for (const auto& [name, count] : kArguments) {
    if (method != name) continue;
    // positional also holds the socket path and the method, hence the 2. ControlService with only
    // a service name has 3 entries, and 3 - 2 = 1 is not 2, so it is refused. parseInvocation
    // guarantees at least two entries; with fewer the unsigned subtraction would wrap.
    if (invocation.positional.size() - 2 == count) return std::nullopt;
    return "wrong number of arguments for " + std::string(method);
  }
  return "unknown method '" + std::string(method) + "'";
}

// The method named on the command line, made on `client`, or a usage error.
int run(const Client& client, const Invocation& invocation) {
  const std::string_view method = invocation.positional[1];
  const std::vector<std::string> args(invocation.positional.begin() + 2, invocation.positional.end());
  auto wants = [&](std::string_view name, size_t count) {
    return method == name && args.size() == count;
  };
  if (wants("GetIPAddress", 0)) {
    return callAndPrint<GetIPAddressResponse>(Empty(), invocation, [&](auto&&... a) { return client.getIPAddress(a...); });
  }
  if (wants("GetMemoryUsage", 0)) {
    return callAndPrint<GetMemoryUsageResponse>(Empty(), invocation, [&](auto&&... a) { return client.getMemoryUsage(a...); });
  }
  if (wants("ControlService", 2)) {
    const std::optional<ServiceAction> action = parseServiceAction(args[1]);
    if (!action) {
      return usageError("unknown service action '" + args[1] + "'");
    }
    ControlServiceRequest request;
    request.set_service_name(args[0]);
    request.set_action(*action);
    return callAndPrint<ControlServiceResponse>(request, invocation, [&](auto&&... a) { return client.controlService(a...); });
  }
  if (wants("GetServiceStatus", 1)) {
    GetServiceStatusRequest request;
    request.set_service_name(args[0]);
    return callAndPrint<GetServiceStatusResponse>(request, invocation, [&](auto&&... a) { return client.getServiceStatus(a...); });
  }
  if (wants("CheckHealth", 1)) {
    CheckHealthRequest request;
    request.set_url(args[0]);
    return callAndPrint<CheckHealthResponse>(request, invocation, [&](auto&&... a) { return client.checkHealth(a...); });
  }
  // main has already run usageProblem, so this is reached only if kArguments lists a method and
  // count that no branch above handles. usageProblem would then return nothing and there would be
  // no text to dereference, so a new method needs its table entry and its branch together.
  return usageError(*usageProblem(invocation));
}

// The options and positional arguments of argv; nothing after writing the usage error.
std::optional<Invocation> parseInvocation(const std::vector<std::string>& arguments, int& status) {
  Invocation invocation;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // The first positional argument ends option parsing, so options must come before the socket
    // path. In app.sock CheckHealth --help, the last word is the url.
    if (!invocation.positional.empty() || argument.empty() || argument[0] != '-') {
      invocation.positional.push_back(argument);
    } else if (argument == "--help" || argument == "-h") {
      std::fputs(kUsageText, stdout);
      status = kAnswered;
      return std::nullopt;
    } else if (argument == "--timeout") {
      if (i + 1 == arguments.size()) {
        status = usageError("--timeout needs a number of seconds");
        return std::nullopt;
      }
      // The increment consumes the value, so --timeout --help tries to read --help as a number and
      // fails. A repeated --timeout keeps the last value.
      const std::string& value = arguments[++i];
      double seconds = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      // The form !(seconds > 0) also refuses nan, which from_chars accepts, and the upper bound
      // refuses inf. The bound keeps the deadline in range too: 1e9 s is 1e18 ns, while a signed
      // 64-bit nanosecond clock reaches about 9.2e18.
      if (error != std::errc() || end != value.data() + value.size() || !(seconds > 0) || seconds > 1e9) {
        status = usageError("--timeout needs a number of seconds above 0, not '" + value + "'");
        return std::nullopt;
      }
      invocation.timeoutSeconds = seconds;
    } else {
      status = usageError("unknown option '" + argument + "'");
      return std::nullopt;
    }
  }
  if (invocation.positional.size() < 2) {
    status = usageError(invocation.positional.empty() ? "missing the socket path and the method" : "missing the method");
    return std::nullopt;
  }
  return invocation;
}

}  // namespace

int main(int argc, char** argv) {
  int status = kUsage;
  const std::optional<Invocation> invocation = parseInvocation(std::vector<std::string>(argv + 1, argv + argc), status);
  // parseInvocation has already printed its message and set status, which is 0 after --help.
  if (!invocation) return status;
  if (const auto problem = usageProblem(*invocation)) return usageError(*problem);
  const std::string& socketPath = invocation->positional[0];
  const int fd = connectUnixSocket(socketPath);
  if (fd < 0) {
    std::fprintf(stderr, "vmagent-call: cannot connect to %s: %s\n", socketPath.c_str(), std::strerror(errno));
    return kNoConnection;
  }
  // The channel takes the descriptor over and closes it when it goes.
  const Client client(grpc::CreateInsecureChannelFromFd("vmagent-call", fd));
  return run(client, *invocation);
}

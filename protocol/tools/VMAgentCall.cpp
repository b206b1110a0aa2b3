// vmagent-call: makes one VMAgent call on a guest agent's unix socket and prints the answer as one
// line of JSON, for people and scripts.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/use_future.hpp>
#include <google/protobuf/util/json_util.h>
#include <grpcpp/create_channel_posix.h>

#include "protocol/ServiceAction.h"
#include "protocol/VMAgentClient.h"

namespace {

using google::protobuf::Empty;
using protocol::VMAgent::Client;

constexpr int kAnswered = 0;
constexpr int kCallFailed = 1;
constexpr int kUsage = 2;
constexpr int kNoConnection = 3;

constexpr const char* kUsageText =
    "usage: vmagent-call <unix-socket-path> <Method> [args]\n"
    "  GetIPAddress\n"
    "  GetMemoryUsage\n"
    "  ControlService <service-name> <start|stop|restart|unspecified|NUMBER>\n"
    "  GetServiceStatus <service-name>\n"
    "  CheckHealth <url>\n"
    "Prints the answer as one line of JSON (lowerCamelCase names, every field shown).\n"
    "Exit status: 0 answered, 1 the call failed (its gRPC status on stderr), 2 usage,\n"
    "3 no connection to the socket.\n";

// A connected, close-on-exec stream socket to `path`, or -1 with errno set.
int connectUnixSocket(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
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
    const std::string_view schemaName = protocol::serviceActionName(action);
    constexpr std::string_view prefix = "SERVICE_ACTION_";
    std::string shortName(schemaName.substr(prefix.size()));
    for (char& c : shortName) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (text == schemaName || text == shortName) return action;
  }
  std::int32_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return protocol::serviceActionFromNumber(number);
}

// Makes the call `invoke` stands for with the Protocol Buffers encoder and decoder, default
// options and the default handler, then prints the answer or the failure.
template <class Output, class Input, class Invoke>
int callAndPrint(const Input& message, Invoke invoke) {
  auto answer = invoke(protocol::SingleRequest<Input>{{}, message}, protocol::protobufSerializer<Input>(),
                       protocol::protobufDeserializer<Output>(), protocol::CallOptions{},
                       protocol::returnMessage<Output>, boost::asio::use_future);
  try {
    const Output response = answer.get();
    std::string json;
    google::protobuf::util::JsonPrintOptions options;
    options.always_print_primitive_fields = true;
    if (!google::protobuf::util::MessageToJsonString(response, &json, options).ok()) {
      std::fprintf(stderr, "vmagent-call: the answer cannot be shown as JSON\n");
      return kCallFailed;
    }
    std::printf("%s\n", json.c_str());
    return kAnswered;
  } catch (const protocol::RpcError& error) {
    std::fprintf(stderr, "vmagent-call: call failed with status %d: %s\n",
                 static_cast<int>(error.code()), error.what());
    return kCallFailed;
  }
}

int run(const Client& client, std::string_view method, const std::vector<std::string>& args) {
  auto wants = [&](std::string_view name, size_t count) {
    return method == name && args.size() == count;
  };
  if (wants("GetIPAddress", 0)) {
    return callAndPrint<GetIPAddressResponse>(Empty(), [&](auto&&... a) { return client.getIPAddress(a...); });
  }
  if (wants("GetMemoryUsage", 0)) {
    return callAndPrint<GetMemoryUsageResponse>(Empty(), [&](auto&&... a) { return client.getMemoryUsage(a...); });
  }
  if (wants("ControlService", 2)) {
    const std::optional<ServiceAction> action = parseServiceAction(args[1]);
    if (!action) {
      std::fprintf(stderr, "vmagent-call: unknown service action '%s'\n%s", args[1].c_str(), kUsageText);
      return kUsage;
    }
    ControlServiceRequest request;
    request.set_service_name(args[0]);
    request.set_action(*action);
    return callAndPrint<ControlServiceResponse>(request, [&](auto&&... a) { return client.controlService(a...); });
  }
  if (wants("GetServiceStatus", 1)) {
    GetServiceStatusRequest request;
    request.set_service_name(args[0]);
    return callAndPrint<GetServiceStatusResponse>(request, [&](auto&&... a) { return client.getServiceStatus(a...); });
  }
  if (wants("CheckHealth", 1)) {
    CheckHealthRequest request;
    request.set_url(args[0]);
    return callAndPrint<CheckHealthResponse>(request, [&](auto&&... a) { return client.checkHealth(a...); });
  }
  std::fprintf(stderr, "vmagent-call: unknown method or wrong arguments\n%s", kUsageText);
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs(kUsageText, stderr);
    return kUsage;
  }
  const std::string socketPath = argv[1];
  const int fd = connectUnixSocket(socketPath);
  if (fd < 0) {
    std::fprintf(stderr, "vmagent-call: cannot connect to %s: %s\n", socketPath.c_str(), std::strerror(errno));
    return kNoConnection;
  }
  // The channel takes the descriptor over and closes it when it goes.
  const Client client(grpc::CreateInsecureChannelFromFd("vmagent-call", fd));
  return run(client, argv[2], std::vector<std::string>(argv + 3, argv + argc));
}

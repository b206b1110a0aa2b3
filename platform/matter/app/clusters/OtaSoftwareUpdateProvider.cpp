/*
 * Keeps one command server per endpoint in a process-wide table and registers it with the
 * interaction server. A command that arrives there is decoded into its typed message and passed to
 * the delegate, which answers through the handler; one that is unknown or does not decode is
 * answered here and never reaches the delegate.
 */
#include "platform/matter/app/clusters/OtaSoftwareUpdateProvider.h"

#include <map>
#include <memory>

#include "platform/matter/app/InteractionServer.h"

namespace matter::app::clusters::OTAProvider {
namespace {

namespace provider = OtaSoftwareUpdateProvider;

// The cluster's dispatch on one endpoint: decodes each command and hands it to the delegate;
// fields that do not decode are answered INVALID_COMMAND, other commands UNSUPPORTED_COMMAND.
class ProviderServer final : public CommandHandlerInterface {
 public:
  explicit ProviderServer(OTAProviderDelegate* delegate) : delegate_(delegate) {}
  void InvokeCommand(CommandHandler& handler, const ConcreteCommandPath& path, std::span<const uint8_t> fields) override {
    switch (path.command) {
      case provider::kQueryImage: return dispatch<provider::QueryImage>(handler, path, fields, &OTAProviderDelegate::HandleQueryImage);
      case provider::kApplyUpdateRequest:
        return dispatch<provider::ApplyUpdateRequest>(handler, path, fields, &OTAProviderDelegate::HandleApplyUpdateRequest);
      case provider::kNotifyUpdateApplied:
        return dispatch<provider::NotifyUpdateApplied>(handler, path, fields, &OTAProviderDelegate::HandleNotifyUpdateApplied);
      default: return handler.AddStatus(path, Status::kUnsupportedCommand);
    }
  }

 private:
  // Handle is deduced from the member pointer, so pairing a Command with a method that takes
  // another message does not compile.
  template <typename Command, typename Handle>
  void dispatch(CommandHandler& handler, const ConcreteCommandPath& path, std::span<const uint8_t> fields, Handle handle) {
    // Lives only for this call, so a delegate that answers later must copy what it needs.
    Command command;
    if (!provider::decode(fields, command).ok()) return handler.AddStatus(path, Status::kInvalidCommand);
    (delegate_->*handle)(&handler, path, command);
  }
  OTAProviderDelegate* delegate_;
};

// Nothing locks the table, so it depends on SetDelegate staying on the Matter thread.
std::map<uint16_t, std::unique_ptr<ProviderServer>>& servers() {
  static std::map<uint16_t, std::unique_ptr<ProviderServer>> table;
  return table;
}

}  // namespace

void SetDelegate(uint16_t endpoint, OTAProviderDelegate* delegate) {
  // Deregistering comes before the erase, since the registration holds a raw pointer to the server
  // that the erase destroys.
  interactionServer().registerCommandHandler(endpoint, provider::kClusterId, nullptr);
  servers().erase(endpoint);
  if (delegate == nullptr) return;
  auto& server = servers()[endpoint] = std::make_unique<ProviderServer>(delegate);
  interactionServer().registerCommandHandler(endpoint, provider::kClusterId, server.get());
}

}  // namespace matter::app::clusters::OTAProvider

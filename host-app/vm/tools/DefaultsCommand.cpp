#include "host-app/vm/tools/DefaultsCommand.h"

#include <ostream>

#include "platform/macos/foundation/FoundationError.h"

namespace norvo::vm::tools {

namespace {

using platform::macos::PropertyValue;

std::optional<bool> parseBool(std::string_view text) {
  if (text == "true" || text == "yes" || text == "YES" || text == "1") return true;
  if (text == "false" || text == "no" || text == "NO" || text == "0") return false;
  return std::nullopt;
}

std::variant<PropertyValue, DefaultsUsageError> parseValue(std::string_view type, std::string_view text) {
  if (type == "-string") return PropertyValue(std::string(text));
  if (type == "-data") {
    if (auto data = platform::macos::dataFromHex(text)) return PropertyValue(std::move(*data));
    return DefaultsUsageError{"-data needs an even number of hexadecimal digits"};
  }
  if (type == "-bool") {
    if (auto flag = parseBool(text)) return PropertyValue(*flag);
    return DefaultsUsageError{"-bool needs true, false, yes, no, 1 or 0"};
  }
  return DefaultsUsageError{"unknown value type " + std::string(type)};
}

void printValue(const PropertyValue& value, std::ostream& out) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) out << (v ? "true" : "false");
        else if constexpr (std::is_same_v<T, platform::macos::Data>) out << platform::macos::hexString(v);
        else out << v;
      },
      value);
  out << '\n';
}

}  // namespace

std::variant<DefaultsCommand, DefaultsUsageError> parseDefaultsCommand(std::span<const std::string_view> arguments) {
  if (arguments.size() < 3) return DefaultsUsageError{"missing arguments"};
  DefaultsCommand command{DefaultsCommand::Action::read, std::string(arguments[1]), std::string(arguments[2]), {}};
  const std::string_view verb = arguments[0];
  if (verb == "read" || verb == "delete") {
    if (arguments.size() != 3) return DefaultsUsageError{"too many arguments"};
    command.action = verb == "read" ? DefaultsCommand::Action::read : DefaultsCommand::Action::remove;
    return command;
  }
  if (verb != "write") return DefaultsUsageError{"unknown command " + std::string(verb)};
  if (arguments.size() != 5) return DefaultsUsageError{"write needs a type and a value"};
  auto value = parseValue(arguments[3], arguments[4]);
  if (auto* error = std::get_if<DefaultsUsageError>(&value)) return *error;
  command.action = DefaultsCommand::Action::write;
  command.value = std::get<PropertyValue>(std::move(value));
  return command;
}

int runDefaultsCommand(const DefaultsCommand& command, platform::macos::UserDefaults& defaults, std::ostream& out,
                       std::ostream& err) {
  try {
    switch (command.action) {
      case DefaultsCommand::Action::read:
        if (const auto value = defaults.objectForKey(command.key)) {
          printValue(*value, out);
          return kDefaultsSuccess;
        }
        err << "The domain/default pair of (" << command.domain << ", " << command.key << ") does not exist\n";
        return kDefaultsFailure;
      case DefaultsCommand::Action::write:
        defaults.setObject(command.key, *command.value);
        return kDefaultsSuccess;
      case DefaultsCommand::Action::remove:
        defaults.removeObject(command.key);
        return kDefaultsSuccess;
    }
  } catch (const platform::macos::FoundationError& error) {
    err << error.localizedDescription() << '\n';
  }
  return kDefaultsFailure;
}

std::string_view defaultsUsage() {
  return "usage: norvo-defaults read DOMAIN KEY\n"
         "       norvo-defaults write DOMAIN KEY -data HEX | -string TEXT | -bool true|false\n"
         "       norvo-defaults delete DOMAIN KEY\n"
         "Domains are files in $XDG_CONFIG_HOME/norvo-defaults (else ~/.config/norvo-defaults).\n";
}

}  // namespace norvo::vm::tools

/*
 * Turns the words of a command line into one checked request and carries it out on a key-value
 * store. Every refusal in parsing comes back as a DefaultsUsageError before a store is involved,
 * so a bad type or value never reaches one. Running gives only success or failure, and reports a
 * store's FoundationError as text on the error stream. The store is handed in by the caller; the
 * request's domain serves only to word the message for a missing key.
 */
#include "host-app/vm/tools/DefaultsCommand.h"

#include <cctype>
#include <ostream>

#include "platform/macos/foundation/FoundationError.h"

namespace norvo::vm::tools {

namespace {

using platform::macos::PropertyValue;

// true, yes, 1, false, no, 0, in any case.
std::optional<bool> parseBool(std::string_view text) {
  std::string lower(text);
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes,
  // hence the cast to unsigned char first.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "true" || lower == "yes" || lower == "1") return true;
  if (lower == "false" || lower == "no" || lower == "0") return false;
  return std::nullopt;
}

// Types are matched exactly, dash and case included, so -Bool is refused as unknown. The text
// after -string is taken as it is, even when it is empty or starts with a dash.
std::variant<PropertyValue, DefaultsUsageError> parseValue(std::string_view type, std::string_view text) {
  if (type == "-string") return PropertyValue(std::string(text));
  if (type == "-data") {
    if (auto data = platform::macos::dataFromHex(text)) return PropertyValue(std::move(*data));
    return DefaultsUsageError{"-data needs an even number of hexadecimal digits"};
  }
  if (type == "-bool") {
    if (auto flag = parseBool(text)) return PropertyValue(*flag);
    return DefaultsUsageError{"-bool needs true, false, yes, no, 1 or 0 (in any case), not '" + std::string(text) + "'"};
  }
  return DefaultsUsageError{"unknown value type " + std::string(type)};
}

void printValue(const PropertyValue& value, std::ostream& out) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // A stream prints a bool as 1 or 0 by default, so booleans need their own words; bytes go
        // out as hexadecimal, and what is left uses its own stream operator.
        if constexpr (std::is_same_v<T, bool>) out << (v ? "true" : "false");
        else if constexpr (std::is_same_v<T, platform::macos::Data>) out << platform::macos::hexString(v);
        else out << v;
      },
      value);
  out << '\n';
}

}  // namespace

std::variant<DefaultsCommand, DefaultsUsageError> parseDefaultsCommand(std::span<const std::string_view> arguments) {
  if (arguments.empty()) return DefaultsUsageError{"missing the command: read, write or delete"};
  // Only in first place: "-h" is a string value like any other after the key.
  if (arguments[0] == "--help" || arguments[0] == "-h") return DefaultsCommand{DefaultsCommand::Action::help, {}, {}, {}};
  const std::string_view verb = arguments[0];
  if (verb != "read" && verb != "write" && verb != "delete") {
    return DefaultsUsageError{"unknown command " + std::string(verb) + " (read, write or delete)"};
  }
  // The verb is checked before the count, so a lone misspelt verb is reported as unknown and not
  // as lacking its domain.
  if (arguments.size() < 3) return DefaultsUsageError{"missing the domain or the key"};
  // The action given here is provisional: both paths below set the real one before they return the
  // command.
  DefaultsCommand command{DefaultsCommand::Action::read, std::string(arguments[1]), std::string(arguments[2]), {}};
  if (verb == "read" || verb == "delete") {
    if (arguments.size() != 3) return DefaultsUsageError{"too many arguments"};
    command.action = verb == "read" ? DefaultsCommand::Action::read : DefaultsCommand::Action::remove;
    return command;
  }
  // The count includes the verb: write D K -bool YES makes five, and a text with spaces must
  // arrive as one argument.
  if (arguments.size() != 5) return DefaultsUsageError{"write needs one type and one value after the key"};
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
        // A write must carry a value. parseDefaultsCommand guarantees it, but for a command built
        // by hand without one this dereference would be undefined.
        defaults.setObject(command.key, *command.value);
        return kDefaultsSuccess;
      case DefaultsCommand::Action::remove:
        defaults.removeObject(command.key);
        return kDefaultsSuccess;
      case DefaultsCommand::Action::help:
        out << defaultsUsage();
        return kDefaultsSuccess;
    }
  } catch (const platform::macos::FoundationError& error) {
    err << error.localizedDescription() << '\n';
  }
  // Reached after a caught FoundationError, whose text has just been printed; exceptions of other
  // types pass through to the caller.
  return kDefaultsFailure;
}

std::string_view defaultsUsage() {
  return "usage: norvo-defaults read DOMAIN KEY\n"
         "       norvo-defaults write DOMAIN KEY -data HEX | -string TEXT | -bool true|false|yes|no|1|0\n"
         "       norvo-defaults delete DOMAIN KEY\n"
         "Reads and changes the settings of Norvo Vesk (domain com.norvo.vesk) and its tools.\n"
         "Domains are files in $XDG_CONFIG_HOME/norvo-defaults (else ~/.config/norvo-defaults).\n";
}

}  // namespace norvo::vm::tools

#pragma once
// The command line of norvo-defaults, parsed into one request and run against a user defaults
// domain:
//   norvo-defaults read DOMAIN KEY
//   norvo-defaults write DOMAIN KEY -data HEX | -string TEXT | -bool true|false|yes|no|1|0
//   norvo-defaults delete DOMAIN KEY
//   norvo-defaults --help
// Boolean words are taken in any case (YES, True). `read` prints the value on one line: a string as it is, a boolean as true or false, data as
// lower-case hexadecimal, a number in decimal. Pure parsing; running touches only the given store.

#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/macos/foundation/PropertyValue.h"
#include "platform/macos/foundation/UserDefaults.h"

namespace norvo::vm::tools {

struct DefaultsCommand {
  enum class Action { read, write, remove, help };
  Action action;
  std::string domain;  // empty for help
  std::string key;
  std::optional<platform::macos::PropertyValue> value;  // set for write only
};

// Why the command line was refused, for the usage message.
struct DefaultsUsageError {
  std::string message;
};

// The command of `arguments` (without the program name).
std::variant<DefaultsCommand, DefaultsUsageError> parseDefaultsCommand(std::span<const std::string_view> arguments);

// Exit statuses of the tool.
inline constexpr int kDefaultsSuccess = 0;
inline constexpr int kDefaultsFailure = 1;  // no such key, or the store refused the change
inline constexpr int kDefaultsUsage = 2;

// Runs `command` on `defaults`, printing a read value to `out` and failures to `err`; returns
// the exit status. The store's FoundationError is reported, not thrown.
int runDefaultsCommand(const DefaultsCommand& command, platform::macos::UserDefaults& defaults, std::ostream& out,
                       std::ostream& err);

// The usage text.
std::string_view defaultsUsage();

}  // namespace norvo::vm::tools

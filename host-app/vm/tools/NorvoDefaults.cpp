// norvo-defaults: reads, writes and deletes one key of a user defaults domain, in the same files
// the application uses, so people and tests can set `debugWindowEnabled` and friends.

#include <iostream>
#include <vector>

#include "platform/macos/foundation/FileUserDefaults.h"
#include "platform/macos/foundation/FoundationError.h"
#include "host-app/vm/tools/DefaultsCommand.h"

// Each stage can end the program with its own status: parsing, help, finding the folder, opening
// the store, then running the command.
int main(int argc, char** argv) {
  using namespace norvo::vm::tools;
  // Skips the program name. The views point into argv, which lasts as long as the program.
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const auto parsed = parseDefaultsCommand(arguments);
  if (const auto* error = std::get_if<DefaultsUsageError>(&parsed)) {
    std::cerr << "norvo-defaults: " << error->message << '\n' << defaultsUsage();
    return kDefaultsUsage;
  }
  const auto& command = std::get<DefaultsCommand>(parsed);
  // Answered before the folder is looked up, so help works even when no home folder is known.
  if (command.action == DefaultsCommand::Action::help) {
    std::cout << defaultsUsage();
    return kDefaultsSuccess;
  }
  const auto folder = platform::macos::FileUserDefaults::defaultsFolder();
  if (!folder) {
    std::cerr << "norvo-defaults: no home folder: set HOME or XDG_CONFIG_HOME\n";
    return kDefaultsFailure;
  }
  try {
    platform::macos::FileUserDefaults defaults(command.domain, *folder);
    // A corrupt file stops a read, which would otherwise look like a missing key or an empty
    // domain. A write or delete goes on after a warning that names where the old file goes.
    if (defaults.isCorrupt()) {
      const std::string file = defaults.filePath().string();
      if (command.action == DefaultsCommand::Action::read) {
        std::cerr << "norvo-defaults: " << file << " is corrupt (not a readable JSON object); "
                  << "the next write or delete moves it aside to " << file << ".corrupt\n";
        return kDefaultsFailure;
      }
      std::cerr << "norvo-defaults: " << file << " is corrupt; moving it aside to " << file << ".corrupt\n";
    }
    return runDefaultsCommand(command, defaults, std::cout, std::cerr);
  } catch (const platform::macos::FoundationError& error) {
    std::cerr << "norvo-defaults: " << error.localizedDescription() << '\n';
    // runDefaultsCommand catches this exception type itself, so one that arrives here comes from
    // opening or inspecting the store. It ends with status 2, not the 1 of a failed command.
    return kDefaultsUsage;
  }
}

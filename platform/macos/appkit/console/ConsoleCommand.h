#pragma once
// One line of the console front end's input, parsed:
//   menu            open the status item's menu and print it
//   choose N[.M...] choose the visible item N (or item M of its submenu, ...)
//   key K           press key K: a character, or "return", "escape", "space"
//   press TITLE     press the button TITLE of the key window
//   close TITLE     close the window TITLE
//   pasteboard      print the pasteboard's text
//   quit            quit the application
//   help            list the commands
//
// Thread safety: a plain function and value.

#include <string>
#include <string_view>
#include <vector>

namespace platform::macos {

struct ConsoleCommand {
  enum class Verb { none, menu, choose, key, press, close, pasteboard, quit, help, invalid };

  Verb verb = Verb::none;
  std::vector<int> path;  // choose: 1-based item numbers, outermost first
  std::string argument;   // key: the key's character(s); press, close: the title
  std::string problem;    // invalid: what is wrong, for the user
};

// Parses one line (surrounding white space and a trailing carriage return are ignored).
// An empty line gives Verb::none; anything unparsable gives Verb::invalid with a problem text.
ConsoleCommand parseConsoleCommand(std::string_view line);

// The usage text listed by `help` and after an invalid command.
std::string_view consoleCommandUsage();

}  // namespace platform::macos

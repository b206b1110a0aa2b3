#pragma once
// One line of the console front end's input, parsed:
//   menu            open the status item's menu and print it
//   choose N[.M...] choose the visible item N (or item M of its submenu, ...)
//   choose TITLE    choose the item whose title is TITLE or, failing that, the one item whose
//                   title contains it (any case, submenus included): "choose Debug"
//   key K           press key K: a character, or "return", "escape", "space"
//   press TITLE     press the button TITLE of the key window (matched like choose's titles)
//   close TITLE     close the window TITLE
//   show TITLE      print the window TITLE as it is now, figures included (its tables cut to the
//                   terminal's height); "show TITLE all" prints every row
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
  enum class Verb { none, menu, choose, key, press, close, show, pasteboard, quit, help, invalid };

  Verb verb = Verb::none;
  std::vector<int> path;  // choose: 1-based item numbers, outermost first; empty for a title
  std::string argument;   // key: the key's character(s); choose, press, close, show: the title
  std::string problem;    // invalid: what is wrong, for the user
  bool allRows = false;   // show: every row of the window's tables, whatever the terminal's height
};

// Parses one line (surrounding white space and a trailing carriage return are ignored).
// An empty line gives Verb::none; anything unparsable gives Verb::invalid with a problem text.
ConsoleCommand parseConsoleCommand(std::string_view line);

// The usage text listed by `help` and after an invalid command.
std::string_view consoleCommandUsage();

// How well `title` answers the title a person typed: exactly (ignoring case), by containing it
// (ignoring case), or not at all. Exact matches win over containing ones.
enum class TitleMatch { none, contains, exact };
TitleMatch matchTitle(std::string_view title, std::string_view typed);

}  // namespace platform::macos

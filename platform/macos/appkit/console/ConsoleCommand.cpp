/*
 * Turns one typed line into a ConsoleCommand value, and compares typed titles with real ones.
 * parseConsoleCommand trims the line, splits it at the first space into verb and argument, and
 * lets each verb check its own argument; a failed check goes through invalid(), so the caller gets
 * a problem text and no exception. Nothing here keeps state between calls or looks at windows or
 * menus, so whether an item or title exists is left to the caller.
 */
#include "platform/macos/appkit/console/ConsoleCommand.h"

#include <cctype>
#include <charconv>

namespace platform::macos {
namespace {

std::string_view trimmed(std::string_view text) {
  const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

ConsoleCommand invalid(std::string problem) {
  ConsoleCommand command;
  command.verb = ConsoleCommand::Verb::invalid;
  command.problem = std::move(problem);
  return command;
}

// "4.2.1" as {4, 2, 1}; nothing unless every part is a number from 1 up.
std::vector<int> parsePath(std::string_view text) {
  // Each pass takes the text up to the next dot. "4." leaves an empty last part and "4.x" a part
  // that is no number, so both give an empty path; so does a number too large for int, which
  // from_chars reports as an error.
  std::vector<int> path;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    int number = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), number);
    if (part.empty() || error != std::errc{} || end != part.data() + part.size() || number < 1) return {};
    path.push_back(number);
    if (dot == std::string_view::npos) return path;
    text.remove_prefix(dot + 1);
  }
}

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Names are matched before the length test. The argument arrives trimmed, so the space key can be
// given only by its name. An empty result means that no key was recognised.
std::string keyCharacters(std::string_view name) {
  if (name == "return" || name == "enter") return "\r";
  if (name == "escape" || name == "esc") return "\x1b";
  if (name == "space") return " ";
  return name.size() == 1 ? std::string(name) : std::string{};
}

}  // namespace

std::string_view consoleCommandUsage() {
  return "commands: menu | choose N[.M] | choose TITLE | key K | press TITLE | close TITLE | show TITLE [all] | pasteboard | "
         "quit | help";
}

TitleMatch matchTitle(std::string_view title, std::string_view typed) {
  const std::string lowerTitle = lowerCase(title);
  const std::string lowerTyped = lowerCase(typed);
  if (lowerTitle == lowerTyped) return TitleMatch::exact;
  // An empty typed text would be found in every title, so it is kept from matching by containment:
  // "deb" is contained in "Debug", "" is not.
  if (!lowerTyped.empty() && lowerTitle.find(lowerTyped) != std::string::npos) return TitleMatch::contains;
  return TitleMatch::none;
}

ConsoleCommand parseConsoleCommand(std::string_view line) {
  line = trimmed(line);
  ConsoleCommand command;
  if (line.empty()) return command;
  const std::size_t space = line.find(' ');
  const std::string_view verb = line.substr(0, space);
  const std::string_view argument = space == std::string_view::npos ? std::string_view{} : trimmed(line.substr(space));

  // For verbs that stand alone: "quit now" is refused rather than carried out with the extra word
  // dropped.
  const auto plain = [&](ConsoleCommand::Verb value) {
    if (!argument.empty()) return invalid(std::string(verb) + " takes no argument");
    command.verb = value;
    return command;
  };
  if (verb == "menu") return plain(ConsoleCommand::Verb::menu);
  if (verb == "pasteboard") return plain(ConsoleCommand::Verb::pasteboard);
  if (verb == "quit") return plain(ConsoleCommand::Verb::quit);
  if (verb == "help") return plain(ConsoleCommand::Verb::help);
  if (verb == "choose") {
    if (argument.empty()) return invalid("choose needs an item number such as 3 or 4.1, or a title");
    // Something that starts like a number is a path; a mistyped one is not taken for a title.
    const bool looksLikePath = std::isdigit(static_cast<unsigned char>(argument.front())) != 0;
    // A title leaves the path empty, and that emptiness is how the caller tells a title from item
    // numbers.
    command.path = parsePath(argument);
    if (looksLikePath && command.path.empty()) {
      return invalid("choose needs an item number such as 3 or 4.1, or a title; not \"" + std::string(argument) + "\"");
    }
    if (!looksLikePath) command.argument = std::string(argument);
    command.verb = ConsoleCommand::Verb::choose;
    return command;
  }
  if (verb == "key") {
    command.argument = keyCharacters(argument);
    if (command.argument.empty()) return invalid("key needs one character, or return, escape or space");
    command.verb = ConsoleCommand::Verb::key;
    return command;
  }
  if (verb == "press" || verb == "close" || verb == "show") {
    if (argument.empty()) return invalid(std::string(verb) + " needs a title");
    command.verb = verb == "press"   ? ConsoleCommand::Verb::press
                   : verb == "close" ? ConsoleCommand::Verb::close
                                     : ConsoleCommand::Verb::show;
    command.argument = std::string(argument);
    constexpr std::string_view kAll = " all";
    // The length test keeps something before the suffix: "show Log all" gives the title "Log" with
    // allRows set, while "show all" looks for a window titled "all".
    if (command.verb == ConsoleCommand::Verb::show && argument.size() > kAll.size() && argument.ends_with(kAll)) {
      command.argument.resize(argument.size() - kAll.size());
      command.allRows = true;
    }
    return command;
  }
  return invalid("unknown command \"" + std::string(verb) + "\"");
}

}  // namespace platform::macos

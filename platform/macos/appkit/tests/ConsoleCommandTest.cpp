/*
 * Checks the parsing of command lines and the matching of typed titles as plain functions, without
 * a loop or any AppKit objects.
 */
#include "platform/macos/appkit/console/ConsoleCommand.h"

#include <gtest/gtest.h>

namespace platform::macos {
namespace {

using Verb = ConsoleCommand::Verb;

// One row for each form of a command. "choose 99999999999" is refused because the number does not
// fit a 32-bit int, and "quit now" because quit takes no argument.
TEST(ConsoleCommandTest, ParsesEachCommandAndRefusesTheRest) {
  const struct {
    const char* line;
    Verb verb;
    std::vector<int> path;
    std::string argument;
  } cases[] = {
      {"", Verb::none, {}, ""},
      {"   \r", Verb::none, {}, ""},
      {"menu", Verb::menu, {}, ""},
      {"  menu \r", Verb::menu, {}, ""},  // white space and a carriage return are ignored
      {"choose 3", Verb::choose, {3}, ""},
      {"choose 4.2.1", Verb::choose, {4, 2, 1}, ""},
      {"choose 0", Verb::invalid, {}, ""},
      {"choose 4.", Verb::invalid, {}, ""},
      {"choose Debug", Verb::choose, {}, "Debug"},           // a title
      {"choose Open Debug window", Verb::choose, {}, "Open Debug window"},
      {"choose 4x", Verb::invalid, {}, ""},                  // a mistyped number is no title
      {"choose", Verb::invalid, {}, ""},
      {"choose 99999999999", Verb::invalid, {}, ""},
      {"key c", Verb::key, {}, "c"},
      {"key return", Verb::key, {}, "\r"},
      {"key escape", Verb::key, {}, "\x1b"},
      {"key ab", Verb::invalid, {}, ""},
      {"press Got it", Verb::press, {}, "Got it"},
      {"press", Verb::invalid, {}, ""},
      {"close Debug", Verb::close, {}, "Debug"},
      {"show Debug", Verb::show, {}, "Debug"},
      {"show", Verb::invalid, {}, ""},
      {"pasteboard", Verb::pasteboard, {}, ""},
      {"quit", Verb::quit, {}, ""},
      {"quit now", Verb::invalid, {}, ""},
      {"help", Verb::help, {}, ""},
      {"frobnicate", Verb::invalid, {}, ""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.line);
    const ConsoleCommand command = parseConsoleCommand(row.line);
    EXPECT_EQ(row.verb, command.verb);
    // Compared for invalid rows too, so "choose 4." must not leave the 4 it has already read in
    // the path.
    EXPECT_EQ(row.path, command.path);
    // The wording of a problem is left open; it just has to be there. The argument of a refused
    // line is not checked.
    if (row.verb == Verb::invalid) {
      EXPECT_FALSE(command.problem.empty());
    } else {
      EXPECT_EQ(row.argument, command.argument);
    }
  }
}

// The last case sets a rule of its own: an empty typed title matches nothing, although every
// string contains the empty one.
TEST(ConsoleCommandTest, TitlesMatchExactlyOrByContainingTheTypedTextInAnyCase) {
  EXPECT_EQ(TitleMatch::exact, matchTitle("Restart", "restart"));
  EXPECT_EQ(TitleMatch::contains, matchTitle("Open Debug window", "debug"));
  EXPECT_EQ(TitleMatch::none, matchTitle("About", "Debug"));
  EXPECT_EQ(TitleMatch::none, matchTitle("About", ""));
}

}  // namespace
}  // namespace platform::macos

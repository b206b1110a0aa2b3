#pragma once
// The console front end: lets a person see and drive the application in a terminal (selected
// with NORVO_UI=console). It prints the status item and the opened menu as numbered lines,
// windows and popovers when they appear and when their content changes, and the events of the
// application (URLs opened, the About panel, update checks), and it reads one command a line
// (see ConsoleCommand.h) from its input without blocking the main loop. The end of the input
// ends the reading, not the application.
//
// Thread safety: main thread only; it reads and prints on the application's main loop.

#include <memory>
#include <ostream>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

namespace platform::macos {

class ConsoleFrontEnd {
 public:
  // Starts reading commands from a duplicate of `inputDescriptor` (the caller keeps its own)
  // on `mainExecutor`'s loop, and printing to `output`, which must outlive this object.
  ConsoleFrontEnd(boost::asio::any_io_executor mainExecutor, int inputDescriptor, std::ostream& output);
  // Stops reading and printing, and gives the input its file status flags back.
  ~ConsoleFrontEnd();
  ConsoleFrontEnd(const ConsoleFrontEnd&) = delete;
  ConsoleFrontEnd& operator=(const ConsoleFrontEnd&) = delete;

  // True when the environment selects this front end (NORVO_UI=console).
  static bool isRequested();

  // Carries out one command line and prints its answer, as if it had been read.
  void execute(std::string_view line);
  // True once the input has ended.
  bool hasReachedEndOfInput() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform::macos

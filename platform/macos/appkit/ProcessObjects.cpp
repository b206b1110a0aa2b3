/*
 * Creates and owns the single set of process-wide objects that the shared accessors draw on. The
 * set is built on the first call to processObjects() and can be swapped for a fresh one between
 * tests. References obtained before a swap do not survive it.
 */
#include "platform/macos/appkit/ProcessObjects.h"

#include "platform/macos/appkit/AppKitTesting.h"
#include "platform/macos/appkit/MainThread.h"

namespace platform::macos {
namespace {

// The symbols the application and its windows draw; any other name is unknown to the system.
const char* const knownSymbols[] = {
    "circle.fill", "exclamationmark.triangle.fill", "safari", "arrow.up.forward.app", "network", "doc.on.doc",
    "info.circle", "ladybug", "xmark", "checkmark.circle.fill", "xmark.circle.fill", "chart.bar",
    "gearshape", "power", "arrow.clockwise", "play.fill", "stop.fill", "wifi", "cable.connector",
};

std::unique_ptr<ProcessObjects>& current() {
  static std::unique_ptr<ProcessObjects> objects;
  return objects;
}

}  // namespace

// Members are built in declaration order, so the event log exists before the application and is
// destroyed after it.
ProcessObjects::ProcessObjects()
    : application(new Application()),
      statusBar(new StatusBar()),
      systemSymbols(std::begin(knownSymbols), std::end(knownSymbols)) {}

ProcessObjects& processObjects() {
  NORVO_ASSERT_MAIN_THREAD();
  auto& objects = current();
  // The pointer stays null until construction ends, so constructors of the members must not call
  // processObjects().
  if (!objects) objects = std::make_unique<ProcessObjects>();
  return *objects;
}

void resetAppKitForTesting() {
  NORVO_ASSERT_MAIN_THREAD();
  // The old set is destroyed after the new one is in place, so a destructor that calls
  // processObjects() reaches a live set.
  auto previous = std::move(current());
  current() = std::make_unique<ProcessObjects>();
  previous.reset();
}

}  // namespace platform::macos

#pragma once
// What the running application gives its state object.

#include "host-app/app/AppState.h"

namespace norvo::app {

// The machine made from the main bundle on `vmQueue`, the system's continuous clock and date, a
// URL session on the main loop for the host probe, and the general pasteboard.
AppState::Environment liveAppStateEnvironment(vm::MainLoop& mainLoop, vm::VMActor& vmQueue);

}  // namespace norvo::app

/*
 * Forwards to a single io_context whose work guard keeps run() waiting when idle, so that stop()
 * ends it.
 */
#include "host-app/runtime/MainLoop.h"

#include <cassert>

namespace norvo::vm {

MainLoop& MainLoop::shared() {
  static MainLoop* const loop = new MainLoop();
  return *loop;
}

void MainLoop::run() { context_.run(); }

void MainLoop::stop() { context_.stop(); }

void MainLoop::assertIsCurrent() const {
  assert(isCurrent() && "must run on the main loop");
}

}  // namespace norvo::vm

/*
 * Runs handlers on the Matter thread: scheduling posts the pointer, and the posted function calls
 * Execute, then OnError, which reports and frees as the flags say.
 */
#include "unified-matter-sdk/methodhandlers/MethodHandler.h"

#include <cassert>

#include "platform/matter/core/Logging.h"
#include "platform/matter/system/PlatformManager.h"

namespace unified {
namespace {

void runPostedHandler(intptr_t argument) {
  auto* handler = reinterpret_cast<MethodHandler*>(argument);
  const matter::Error error = handler->Execute();
  // The handler is used again here, so Execute must leave its deletion to OnError.
  handler->OnError(error);
}

}  // namespace

MethodHandler::~MethodHandler() {
  holder2.reset();
  holder1.reset();
}

void MethodHandler::reportToBaseSlot(matter::Error error) {
  if (baseSlot_ != nullptr) baseSlot_->function()(this, baseSlot_->context(), error.code());
}

void MethodHandler::OnError(matter::Error error) {
  assert(matter::system::PlatformMgr().isEventLoopThread());
  if (error.ok()) {
    if (callOnSuccess) reportToBaseSlot(error);
    // Nothing may touch a member after this, hence the immediate return.
    if (deleteOnSuccess) delete this;
    return;
  }
  MATTER_LOG_ERROR("Controller", "Method handler failed: %s", error.text().c_str());
  if (callOnError) reportToBaseSlot(error);
  if (deleteOnError) delete this;
}

// Callers must not use the handler afterwards, even on success: it may already have run and been
// deleted.
matter::Error scheduleMethodHandler(MethodHandler* handler) {
  matter::Error posted =
      matter::system::PlatformMgr().scheduleWork(runPostedHandler, reinterpret_cast<intptr_t>(handler));
  // A refused handler would never run and never free itself.
  if (!posted.ok()) delete handler;
  return posted;
}

}  // namespace unified

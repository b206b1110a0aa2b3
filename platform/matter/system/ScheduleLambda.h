#pragma once

// Posting a callable (rather than a plain function and its argument) to the Matter thread.

#include <functional>
#include <memory>

#include "platform/matter/system/PlatformManager.h"

namespace matter::system {

// Queues `work` to run on the Matter thread after everything queued before it. When the loop
// refuses the post (it is stopped or stopping) `work` is destroyed unrun and the error returned.
inline Error scheduleLambda(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  Error posted = PlatformMgr().scheduleWork(
      [](intptr_t argument) {
        std::unique_ptr<std::function<void()>> owned(reinterpret_cast<std::function<void()>*>(argument));
        (*owned)();
      },
      reinterpret_cast<intptr_t>(boxed));
  if (!posted.ok()) delete boxed;
  return posted;
}

}  // namespace matter::system

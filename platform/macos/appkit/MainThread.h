#pragma once
// The application's objects of this stand-in (application, status bar, menus, windows, views,
// pasteboard, workspace, animations) belong to the main thread, the process's first thread, which
// runs the main loop. Every public method asserts it (assertions stay on in optimised builds).

#include <cassert>

namespace platform::macos {

// True on the process's first thread.
bool isMainThread();

}  // namespace platform::macos

#define NORVO_ASSERT_MAIN_THREAD() assert(::platform::macos::isMainThread() && "main thread only")

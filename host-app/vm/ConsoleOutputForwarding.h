#pragma once
// Connects the console pipe to its handler: a readability handler on the pipe's reading end
// reads each chunk on the Foundation stand-in's readability thread and posts it, as its own task,
// to the VM queue, where the console handler appends and splits it; the empty chunk of end of
// file (or a failed read) posts a flush instead. At most kMaxQueuedConsoleBytes wait on the VM
// queue: beyond that the pipe is not read until the queue has taken half of them, so a guest that
// floods its console waits on its writes, as on a serial line, and no byte is dropped. The
// handler is held strongly by the readability handler until end of file or until the reading
// end's handler is replaced.
//
// Thread safety: call on any thread; the console handler is only touched on `vmQueue`.

#include <cstddef>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "platform/macos/foundation/FileHandle.h"
#include "host-app/vm/ConsolePipeHandler.h"

namespace norvo::vm {

inline constexpr std::size_t kMaxQueuedConsoleBytes = 1 << 20;

// Installs the forwarding readability handler on `reading` (replacing any handler it had).
// `vmQueue` must run its tasks one at a time in the order posted. The forwarding holds `reading`
// weakly: once the handle is gone, a paused pipe is simply not resumed.
void forwardConsoleOutput(const std::shared_ptr<platform::macos::FileHandle>& reading,
                          std::shared_ptr<ConsolePipeHandler> handler, boost::asio::any_io_executor vmQueue);

}  // namespace norvo::vm

#pragma once
// Connects the console pipe to its handler: a readability handler on the pipe's reading end
// reads each chunk on the Foundation stand-in's readability thread and posts it, as its own task,
// to the VM queue, where the console handler appends and splits it; the empty chunk of end of
// file (or a failed read) posts a flush instead. The handler is held strongly by the readability
// handler until end of file or until the reading end's handler is replaced.
//
// Thread safety: call on any thread; the console handler is only touched on `vmQueue`.

#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "platform/macos/foundation/FileHandle.h"
#include "host-app/vm/ConsolePipeHandler.h"

namespace norvo::vm {

// Installs the forwarding readability handler on `reading` (replacing any handler it had).
// `vmQueue` must run its tasks one at a time in the order posted.
void forwardConsoleOutput(platform::macos::FileHandle& reading, std::shared_ptr<ConsolePipeHandler> handler,
                          boost::asio::any_io_executor vmQueue);

}  // namespace norvo::vm

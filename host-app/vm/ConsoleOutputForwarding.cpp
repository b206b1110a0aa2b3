#include "host-app/vm/ConsoleOutputForwarding.h"

#include <boost/asio/post.hpp>

#include "platform/macos/foundation/FoundationError.h"

namespace norvo::vm {

void forwardConsoleOutput(platform::macos::FileHandle& reading, std::shared_ptr<ConsolePipeHandler> handler,
                          boost::asio::any_io_executor vmQueue) {
  reading.setReadabilityHandler([handler = std::move(handler), vmQueue](platform::macos::FileHandle& pipe) {
    platform::macos::Data chunk;
    try {
      chunk = pipe.availableData();
    } catch (const platform::macos::FoundationError&) {
      // A broken pipe ends the console like end of file: what is buffered is still logged.
      pipe.setReadabilityHandler({});
    }
    boost::asio::post(vmQueue, [handler, chunk = std::move(chunk)] {
      if (chunk.empty()) {
        handler->flush();
      } else {
        handler->append(chunk);
      }
    });
  });
}

}  // namespace norvo::vm

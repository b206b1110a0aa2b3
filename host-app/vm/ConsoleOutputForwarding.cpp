#include "host-app/vm/ConsoleOutputForwarding.h"

#include <mutex>

#include <boost/asio/post.hpp>

#include "platform/macos/foundation/FoundationError.h"

namespace norvo::vm {
namespace {

using platform::macos::FileHandle;

// The state shared by the readability handler (on the readability thread) and the chunk tasks
// (on the VM queue): how many bytes wait on the queue and whether reading is paused for them.
class ConsoleForwarder : public std::enable_shared_from_this<ConsoleForwarder> {
 public:
  ConsoleForwarder(std::weak_ptr<FileHandle> reading, std::shared_ptr<ConsolePipeHandler> handler,
                   boost::asio::any_io_executor vmQueue)
      : reading_(std::move(reading)), handler_(std::move(handler)), vmQueue_(std::move(vmQueue)) {}

  // Installs the readability handler; it holds this forwarder until it is removed.
  void watch(FileHandle& pipe) {
    pipe.setReadabilityHandler([self = shared_from_this()](FileHandle& readable) { self->readChunk(readable); });
  }

  // On the readability thread: reads one chunk and posts it; pauses reading when the queue is full.
  void readChunk(FileHandle& pipe) {
    platform::macos::Data chunk;
    try {
      chunk = pipe.availableData();
    } catch (const platform::macos::FoundationError&) {
      // A broken pipe ends the console like end of file: what is buffered is still logged.
      pipe.setReadabilityHandler({});
    }
    const std::lock_guard lock(mutex_);
    if (chunk.empty()) ended_ = true;
    queuedBytes_ += chunk.size();
    if (!ended_ && queuedBytes_ >= kMaxQueuedConsoleBytes) {
      paused_ = true;
      pipe.setReadabilityHandler({});  // takes effect when this call returns
    }
    boost::asio::post(vmQueue_, [self = shared_from_this(), chunk = std::move(chunk)] { self->deliver(chunk); });
  }

 private:
  // On the VM queue: hands the chunk to the console handler and resumes a paused pipe once half
  // of the queued bytes are taken.
  void deliver(const platform::macos::Data& chunk) {
    if (chunk.empty()) {
      handler_->flush();
    } else {
      handler_->append(chunk);
    }
    const std::lock_guard lock(mutex_);
    queuedBytes_ -= chunk.size();
    if (!paused_ || ended_ || queuedBytes_ > kMaxQueuedConsoleBytes / 2) return;
    paused_ = false;
    if (const std::shared_ptr<FileHandle> reading = reading_.lock()) watch(*reading);
  }

  const std::weak_ptr<FileHandle> reading_;
  const std::shared_ptr<ConsolePipeHandler> handler_;
  const boost::asio::any_io_executor vmQueue_;
  std::mutex mutex_;
  // Protected by mutex_:
  std::size_t queuedBytes_ = 0;
  bool paused_ = false;
  bool ended_ = false;
};

}  // namespace

void forwardConsoleOutput(const std::shared_ptr<FileHandle>& reading, std::shared_ptr<ConsolePipeHandler> handler,
                          boost::asio::any_io_executor vmQueue) {
  std::make_shared<ConsoleForwarder>(reading, std::move(handler), std::move(vmQueue))->watch(*reading);
}

}  // namespace norvo::vm

#pragma once
// Stand-in for the platform's file handle: an owned file descriptor with blocking reads and
// writes and an optional readability handler. The handler runs on the stand-in's readability
// thread (a system thread shared by all handles, see ReadabilityQueue.h) each time the
// descriptor has data or reaches end of file; it is expected to call availableData(). Once a
// call has read end of file the handler is removed, so it is not called again.
//
// Thread safety: safe for concurrent use, but only one thread should read at a time.
// FileHandle objects live behind std::shared_ptr and never move.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "platform/macos/foundation/PropertyValue.h"

namespace platform::macos {

class FileHandle {
 public:
  using ReadabilityHandler = std::function<void(FileHandle&)>;

  // Takes ownership of `fd` (closed by closeFile or the destructor).
  explicit FileHandle(int fd);
  // Removes the readability handler (waiting for a running call, see setReadabilityHandler)
  // and closes the descriptor.
  ~FileHandle();
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // The descriptor, for handing to a child process or a framework; -1 after closeFile.
  int fileDescriptor() const { return fd_.load(); }

  // Waits until data is available and returns what one read gives (at most 64 KiB); empty data
  // at end of file or after closeFile. Throws FoundationError when the read fails.
  Data availableData();

  // Writes every byte; throws FoundationError when the descriptor refuses (the reader of a pipe
  // has gone, the disk is full) or the handle is closed.
  void writeData(std::span<const std::uint8_t> bytes);

  // Installs `handler` (an empty function removes the current one). On return from a removal
  // made on another thread no call of the old handler is running or will start; a removal from
  // inside the handler takes effect when it returns.
  void setReadabilityHandler(ReadabilityHandler handler);

  // Removes the handler and closes the descriptor; later reads give empty data. Idempotent.
  void closeFile();

  // True once availableData() has returned empty data because of end of file.
  bool reachedEndOfFile() const { return reachedEndOfFile_.load(); }

 private:
  std::atomic<int> fd_;
  std::atomic<bool> reachedEndOfFile_{false};
  // Set once a handler was installed, so that handles that never had one (most write ends)
  // never start the readability thread.
  std::atomic<bool> everWatched_{false};
};

// Stand-in for the platform's pipe: a unidirectional kernel pipe (close-on-exec) with a file
// handle for each end. Thread safety: immutable; its handles are shared.
class Pipe {
 public:
  // Throws FoundationError when the process is out of descriptors.
  Pipe();

  const std::shared_ptr<FileHandle>& fileHandleForReading() const { return reading_; }
  const std::shared_ptr<FileHandle>& fileHandleForWriting() const { return writing_; }

 private:
  std::shared_ptr<FileHandle> reading_;
  std::shared_ptr<FileHandle> writing_;
};

}  // namespace platform::macos

// Keeps one file's updates in call order. The worker pool runs queued work in parallel and in no
// set order, and librrd refuses an update older than the file's last one, so updates issued
// without awaiting would be lost. An update for a file that has one in flight is therefore held
// here and handed to the pool only when the one before it has completed; other files' updates
// still run side by side. Files are told apart by the name as given.
#pragma once

#include <node_api.h>

#include <deque>
#include <map>
#include <string>

namespace rrd_addon {

// A call waiting for its turn: `start` hands it to the pool and returns true, or settles and
// frees it and returns false; `discard` frees it unstarted when the env goes away.
struct HeldCall {
  void* call;
  bool (*start)(napi_env, void* call);
  void (*discard)(napi_env, void* call);
};

// Thread: the JavaScript thread of one env; each env has its own, as the addon's instance data.
class FileOrder {
 public:
  FileOrder() = default;
  FileOrder(const FileOrder&) = delete;
  FileOrder& operator=(const FileOrder&) = delete;

  // The env's instance, made on first use and freed with the env; null only when Node-API fails.
  static FileOrder* of(napi_env env) {
    void* data = nullptr;
    if (napi_get_instance_data(env, &data) == napi_ok && data != nullptr) {
      return static_cast<FileOrder*>(data);
    }
    auto* order = new FileOrder;
    // The env is going away: the calls still held are freed unstarted, their promises unsettled.
    auto finalize = [](napi_env finalizing, void* instance, void*) {
      auto* self = static_cast<FileOrder*>(instance);
      for (auto& [file, held] : self->waiting_) {
        for (const HeldCall& call : held) call.discard(finalizing, call.call);
      }
      delete self;
    };
    if (napi_set_instance_data(env, order, finalize, nullptr) != napi_ok) {
      delete order;
      return nullptr;
    }
    return order;
  }

  // Starts `call` now when no call on `file` is in flight, else holds it behind the ones that are.
  void submit(napi_env env, const std::string& file, HeldCall call) {
    auto [entry, first] = waiting_.try_emplace(file);
    if (!first) {
      entry->second.push_back(call);
    } else if (!call.start(env, call.call)) {
      startNext(env, file);
    }
  }

  // Called when a started call on `file` has completed: starts the next one held for it.
  void completed(napi_env env, const std::string& file) { startNext(env, file); }

 private:
  // Starts the oldest held call on `file`, passing over those that fail to start, and forgets the
  // file when none is left.
  void startNext(napi_env env, const std::string& file) {
    auto entry = waiting_.find(file);
    while (entry != waiting_.end()) {
      if (entry->second.empty()) {
        waiting_.erase(entry);
        return;
      }
      HeldCall next = entry->second.front();
      entry->second.pop_front();
      if (next.start(env, next.call)) return;
    }
  }

  // One entry per file with a call in flight: the calls held behind it, oldest first.
  std::map<std::string, std::deque<HeldCall>> waiting_;
};

}  // namespace rrd_addon

// The life of one call: refuse or queue on the JavaScript thread, do the librrd work on the
// worker pool, settle the promise back on the JavaScript thread.
//
// A record type R describes one export:
//   static constexpr const char* resourceName;        the async resource name
//   void readOptions(OptionReader&);                  JavaScript thread: options and own checks
//   std::optional<std::string> work();                worker thread: nullopt, or the failure text
//   napi_value result(napi_env) const;                JavaScript thread: the resolved value
// and releases what librrd returned in its destructor. A record whose calls on one file must run
// in call order also has `static constexpr bool inFileOrder = true;` and a `filename`.
#pragma once

#include <node_api.h>

#include <memory>
#include <optional>
#include <string>

#include "addons/rrd-addon/file_order.hpp"
#include "addons/rrd-addon/js_values.hpp"
#include "addons/rrd-addon/librrd_support.hpp"
#include "addons/rrd-addon/option_reader.hpp"

namespace rrd_addon {

inline constexpr const char* kRefusedCode = "EINVAL";
inline constexpr const char* kWorkFailedCode = "RRD_ERROR";

// One call in flight. Touched by one thread at a time: the entry step, one worker, then the
// completion step, which frees it.
template <class Record>
struct AsyncCall {
  Record data{};
  napi_deferred deferred = nullptr;
  napi_async_work work = nullptr;
  std::optional<std::string> error;  // set when the work failed (the text may be empty)
};

// JavaScript thread. Reads the one options argument into `record`; returns the refusal message,
// or nullopt when the call may go ahead.
template <class Record>
std::optional<std::string> acceptArguments(napi_env env, napi_callback_info info, Record& record) {
  std::size_t argc = 1;
  napi_value options = nullptr;
  if (napi_get_cb_info(env, info, &argc, &options, nullptr, nullptr) != napi_ok || argc == 0) {
    return "Missing required parameter";
  }
  napi_valuetype type;
  if (napi_typeof(env, options, &type) != napi_ok || type != napi_object) {
    return "Invalid argument, expected object";
  }
  OptionReader reader(env, options);
  record.readOptions(reader);
  return reader.refusal();
}

// Worker thread. librrd keeps its error text per thread, so it is cleared before the work.
template <class Record>
void executeCall(napi_env, void* data) {
  auto* call = static_cast<AsyncCall<Record>*>(data);
  rrd_clear_error();
  call->error = call->data.work();
}

template <class Record>
concept KeptInFileOrder = Record::inFileOrder;

// JavaScript thread. Settles the promise, frees the work, librrd's results and the record, then
// lets the next call on the record's file start.
template <class Record>
void completeCall(napi_env env, napi_status, void* data) {
  std::unique_ptr<AsyncCall<Record>> call(static_cast<AsyncCall<Record>*>(data));
  if (call->error) {
    rejectWith(env, call->deferred, kWorkFailedCode, *call->error);
  } else if (napi_value result = call->data.result(env)) {
    napi_resolve_deferred(env, call->deferred, result);
  } else {
    rejectWith(env, call->deferred, kWorkFailedCode, "cannot build the result");
  }
  napi_delete_async_work(env, call->work);
  if constexpr (KeptInFileOrder<Record>) {
    const std::string file = call->data.filename;
    call.reset();
    if (FileOrder* order = FileOrder::of(env)) order->completed(env, file);
  }
}

// JavaScript thread. Rejects a call whose work was made but never queued, and frees it.
template <class Record>
void abandonCall(napi_env env, std::unique_ptr<AsyncCall<Record>> call) {
  napi_delete_async_work(env, call->work);
  rejectWith(env, call->deferred, kWorkFailedCode, "cannot queue the work");
}

// JavaScript thread. Hands the call's work to the pool and returns true (completeCall frees it),
// or rejects and frees the call and returns false.
template <class Record>
bool queueCall(napi_env env, void* data) {
  std::unique_ptr<AsyncCall<Record>> call(static_cast<AsyncCall<Record>*>(data));
  if (napi_queue_async_work(env, call->work) != napi_ok) {
    abandonCall(env, std::move(call));
    return false;
  }
  call.release();
  return true;
}

// JavaScript thread, while the env goes away. Frees a call that never started.
template <class Record>
void discardCall(napi_env env, void* data) {
  std::unique_ptr<AsyncCall<Record>> call(static_cast<AsyncCall<Record>*>(data));
  napi_delete_async_work(env, call->work);
}

// JavaScript thread. The entry step of every export: returns a promise, already rejected with
// "EINVAL" when the arguments are refused; never throws.
template <class Record>
napi_value startCall(napi_env env, napi_callback_info info) {
  auto call = std::make_unique<AsyncCall<Record>>();
  napi_value promise = nullptr;
  if (napi_create_promise(env, &call->deferred, &promise) != napi_ok) return nullptr;
  if (auto refusal = acceptArguments(env, info, call->data)) {
    rejectWith(env, call->deferred, kRefusedCode, *refusal);
    return promise;
  }
  napi_value name = jsString(env, Record::resourceName);
  if (name == nullptr ||
      napi_create_async_work(env, promise, name, executeCall<Record>, completeCall<Record>,
                             call.get(), &call->work) != napi_ok) {
    rejectWith(env, call->deferred, kWorkFailedCode, "cannot start the work");
    return promise;
  }
  if constexpr (KeptInFileOrder<Record>) {
    FileOrder* order = FileOrder::of(env);
    if (order == nullptr) {
      abandonCall(env, std::move(call));
      return promise;
    }
    const std::string file = call->data.filename;
    order->submit(env, file, HeldCall{call.release(), queueCall<Record>, discardCall<Record>});
  } else {
    queueCall<Record>(env, call.release());
  }
  return promise;
}

}  // namespace rrd_addon

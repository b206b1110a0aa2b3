#pragma once
// A stand-in for the few Node-API calls with which rrd-addon reads a call's options, over a
// small model of JavaScript values (undefined, null, booleans, numbers, strings, objects with
// named properties, possibly sparse arrays, and properties whose getter throws), so the option
// readers run without Node. Values are built from fuzzer bytes.
//
// Thread safety: one environment per thread; not synchronised.

#include <node_api.h>

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <utility>
#include <vector>

struct napi_value__ {
  enum class Kind { undefined, null, boolean, number, string, object, array, throwing };
  Kind kind = Kind::undefined;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<std::pair<std::string, napi_value__*>> properties;
  std::vector<napi_value__*> elements;  // the first elements; the rest up to length are holes
  std::uint32_t length = 0;             // an array's length
};

struct napi_env__ {
  std::deque<napi_value__> values;  // every value of the environment; addresses stay put
  napi_value undefined = nullptr;
  bool exceptionPending = false;
};

struct napi_callback_info__ {
  std::vector<napi_value> arguments;
};

namespace fuzz {

// An environment and one call's arguments, read from `bytes`: an argument count (0 or 1), then
// the value. `names` are the property names that the bytes pick from (or a name of their own).
class FakeCall {
 public:
  FakeCall(std::span<const std::uint8_t> bytes, std::span<const char* const> names);
  napi_env env() { return &env_; }
  napi_callback_info info() { return &info_; }

 private:
  napi_value readValue(int depth);
  napi_value make(napi_value__::Kind kind);
  std::uint8_t byte();
  std::string text(std::size_t maxLength);

  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
  std::span<const char* const> names_;
  napi_env__ env_;
  napi_callback_info__ info_;
};

}  // namespace fuzz

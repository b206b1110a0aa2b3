// Reads the options object of a call, refusing values that are unsafe to pass on.
// Thread: the JavaScript thread (it reads JavaScript properties, which may run getters).
#pragma once

#include <node_api.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace rrd_addon {

// Byte limits of the text options, counting the terminating NUL that librrd expects.
inline constexpr std::size_t kPathLimit = 1024;  // filename, absoluteFilename, targetfile, daemon
inline constexpr std::size_t kShortTextLimit = 255;  // values, start, end, step, resolution
inline constexpr std::size_t kCfLimit = 50;

// Reads options in order and keeps the first refusal: once a read refuses, later reads change
// nothing, so a caller reads all its options and asks for refusal() once at the end.
// A property of the wrong type counts as absent and leaves the caller's default in place.
class OptionReader {
 public:
  OptionReader(napi_env env, napi_value options) : env_(env), options_(options) {}
  OptionReader(const OptionReader&) = delete;
  OptionReader& operator=(const OptionReader&) = delete;

  // Copies the string option `name` into `into` when it is a string. Refuses a text of `limit`
  // bytes or more (so nothing is cut), a text with a NUL, or a property whose read throws.
  void text(const char* name, std::size_t limit, std::string& into) {
    if (auto value = property(name); value && isString(*value)) {
      copyString(*value, name, limit, into);
    }
  }

  // As text(), but a missing or non-string option refuses with "Invalid argument, expected
  // filename".
  void requiredText(const char* name, std::size_t limit, std::string& into) {
    auto value = property(name);
    if (!value) return;
    if (!isString(*value)) return refuse("Invalid argument, expected filename");
    copyString(*value, name, limit, into);
  }

  // Copies the boolean option `name` into `into` when it is a boolean.
  void flag(const char* name, bool& into) {
    auto value = property(name);
    napi_valuetype type;
    if (value && napi_typeof(env_, *value, &type) == napi_ok && type == napi_boolean) {
      napi_get_value_bool(env_, *value, &into);
    }
  }

  // The option `name` as read from the object (undefined when absent), or nullopt after a
  // refusal or when the read throws (which refuses).
  std::optional<napi_value> property(const char* name) {
    return checkedRead(
        name, [&](napi_value* out) { return napi_get_named_property(env_, options_, name, out); });
  }

  // Element `index` of `array`, with the same refusal rules as property(); `name` names the
  // option in the refusal.
  std::optional<napi_value> element(napi_value array, std::uint32_t index, const char* name) {
    return checkedRead(name,
                       [&](napi_value* out) { return napi_get_element(env_, array, index, out); });
  }

  // Whether `value` is a JavaScript string.
  bool isString(napi_value value) const {
    napi_valuetype type;
    return napi_typeof(env_, value, &type) == napi_ok && type == napi_string;
  }

  // Copies the string `value` into `into` under the refusal rules of text(); `name` names the
  // option in the refusal. Returns false when it refused.
  bool copyString(napi_value value, const char* name, std::size_t limit, std::string& into) {
    if (refusal_) return false;
    std::size_t length = 0;
    if (napi_get_value_string_utf8(env_, value, nullptr, 0, &length) != napi_ok) {
      refuse(std::string("Invalid argument, cannot read ") + name);
      return false;
    }
    if (length >= limit) {
      refuse(std::string("Invalid argument, ") + name + " too long");
      return false;
    }
    std::string text(length, '\0');
    napi_get_value_string_utf8(env_, value, text.data(), length + 1, &length);
    if (text.find('\0') != std::string::npos) {
      refuse(std::string("Invalid argument, ") + name + " contains NUL");
      return false;
    }
    into = std::move(text);
    return true;
  }

  // Refuses the call with `message`, unless it was refused already.
  void refuse(std::string message) {
    if (!refusal_) refusal_ = std::move(message);
  }

  bool refused() const { return refusal_.has_value(); }

  // The first refusal's message, or nullopt when every read was accepted.
  const std::optional<std::string>& refusal() const { return refusal_; }

  napi_env env() const { return env_; }

 private:
  // Runs one property read. A read that throws (a getter, a proxy trap) leaves a pending
  // exception, which is cleared here so the entry step can still return its promise.
  template <class Read>
  std::optional<napi_value> checkedRead(const char* name, Read read) {
    if (refusal_) return std::nullopt;
    napi_value value = nullptr;
    if (read(&value) != napi_ok) {
      bool pending = false;
      if (napi_is_exception_pending(env_, &pending) == napi_ok && pending) {
        napi_value ignored;
        napi_get_and_clear_last_exception(env_, &ignored);
      }
      refuse(std::string("Invalid argument, cannot read ") + name);
      return std::nullopt;
    }
    return value;
  }

  napi_env env_;
  napi_value options_;
  std::optional<std::string> refusal_;
};

}  // namespace rrd_addon

// Small helpers over raw Node-API for building results and settling promises.
// Thread: everything here runs on the JavaScript thread of the env it is given.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <string_view>

namespace rrd_addon {

// Each maker returns the new value, or nullptr when Node-API fails; ObjectBuilder::set and the
// callers treat nullptr as "the result cannot be built".
inline napi_value jsString(napi_env env, std::string_view text) {
  napi_value value = nullptr;
  return napi_create_string_utf8(env, text.data(), text.size(), &value) == napi_ok ? value
                                                                                   : nullptr;
}

inline napi_value jsDouble(napi_env env, double number) {
  napi_value value = nullptr;
  return napi_create_double(env, number, &value) == napi_ok ? value : nullptr;
}

// The low 32 bits of `number`, as a signed 32-bit JavaScript number.
inline napi_value jsInt32(napi_env env, std::int64_t number) {
  napi_value value = nullptr;
  return napi_create_int32(env, static_cast<std::int32_t>(number), &value) == napi_ok ? value
                                                                                      : nullptr;
}

// The low 32 bits of `number`, as an unsigned 32-bit JavaScript number.
inline napi_value jsUint32(napi_env env, std::uint64_t number) {
  napi_value value = nullptr;
  return napi_create_uint32(env, static_cast<std::uint32_t>(number), &value) == napi_ok ? value
                                                                                        : nullptr;
}

inline napi_value jsNull(napi_env env) {
  napi_value value = nullptr;
  return napi_get_null(env, &value) == napi_ok ? value : nullptr;
}

// Builds a plain object property by property. After any failed step get() returns nullptr.
class ObjectBuilder {
 public:
  explicit ObjectBuilder(napi_env env) : env_(env) {
    if (napi_create_object(env_, &object_) != napi_ok) object_ = nullptr;
  }

  // Sets `name` to `value`; a null value (a failed maker) fails the whole object.
  ObjectBuilder& set(const char* name, napi_value value) {
    if (object_ != nullptr &&
        (value == nullptr || napi_set_named_property(env_, object_, name, value) != napi_ok)) {
      object_ = nullptr;
    }
    return *this;
  }

  napi_value get() const { return object_; }

 private:
  napi_env env_;
  napi_value object_ = nullptr;
};

// A JavaScript Error with `message` and the `code` property set, or nullptr.
inline napi_value jsError(napi_env env, std::string_view code, std::string_view message) {
  napi_value jsCode = jsString(env, code);
  napi_value jsMessage = jsString(env, message);
  napi_value error = nullptr;
  if (jsCode == nullptr || jsMessage == nullptr ||
      napi_create_error(env, jsCode, jsMessage, &error) != napi_ok) {
    return nullptr;
  }
  return error;
}

// Rejects `deferred` with an Error carrying `code` and `message` (with undefined if even the
// Error cannot be made, so that the promise is always settled).
inline void rejectWith(napi_env env, napi_deferred deferred, std::string_view code,
                       std::string_view message) {
  napi_value reason = jsError(env, code, message);
  if (reason == nullptr) napi_get_undefined(env, &reason);
  napi_reject_deferred(env, deferred, reason);
}

}  // namespace rrd_addon

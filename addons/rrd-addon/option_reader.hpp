// Reads the options object of a call, refusing values that are unsafe to pass on.
// Thread: the JavaScript thread (it reads JavaScript properties, which may run getters).
#pragma once

#include <node_api.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace rrd_addon {

// Byte limits of the text options, counting the terminating NUL that librrd expects. Each text
// option goes into a char buffer of its limit.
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
  template <std::size_t Size>
  void text(const char* name, char (&into)[Size], std::size_t limit = Size) {
    static_assert(Size > 0);
    if (auto value = property(name)) copyString(*value, name, into, std::min(limit, Size));
  }

  // As text(), but a missing or non-string option refuses with "Invalid argument, expected
  // filename".
  template <std::size_t Size>
  void requiredText(const char* name, char (&into)[Size]) {
    auto value = property(name);
    if (value && copyString(*value, name, into, Size) == Copy::notString) {
      refuse("Invalid argument, expected filename");
    }
  }

  // Copies the boolean option `name` into `into` when it is a boolean.
  void flag(const char* name, bool& into) {
    // A value of another type fails the read and leaves `into` as it was.
    if (auto value = property(name)) napi_get_value_bool(env_, *value, &into);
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

  enum class Copy { copied, notString, refused };

  // Copies `value`, when it is a string, into the `limit` bytes at `into` (NUL-terminated) under
  // the refusal rules of text(); `name` names the option in the refusal. A value that is no
  // string leaves `into` untouched.
  Copy copyString(napi_value value, const char* name, char* into, std::size_t limit) {
    if (refusal_) return Copy::refused;
    // No room even for the NUL.
    if (limit == 0) return refuseCopy("Invalid argument, ", name, " too long");
    std::size_t copied = 0;
    const napi_status status = napi_get_value_string_utf8(env_, value, into, limit, &copied);
    if (status == napi_string_expected) return Copy::notString;
    if (status != napi_ok) return refuseCopy("Invalid argument, cannot read ", name);
    // Node-API cuts a text that does not fit between whole characters, so a text shorter than
    // the room by more than one character's bytes arrived whole; only a text near the room is
    // measured in full.
    if (copied + kLongestUtf8Character >= limit) {
      std::size_t length = 0;
      napi_get_value_string_utf8(env_, value, nullptr, 0, &length);
      if (length >= limit) return refuseCopy("Invalid argument, ", name, " too long");
    }
    if (std::strlen(into) != copied) return refuseCopy("Invalid argument, ", name, " contains NUL");
    return Copy::copied;
  }

  // Refuses the call with `message`, unless it was refused already.
  void refuse(std::string message) {
    if (!refusal_) refusal_ = std::move(message);
  }

  // Refuses the call when `text`, read as option `name`, holds a control character (a byte below
  // 0x20, or DEL). Text that may go to the caching daemon must stay one plain line of its
  // protocol: a CR or LF in it would end the command and start another. It is refused whether or
  // not the call names a daemon, so that a text's fate does not hang on where the call goes.
  void refuseControlCharacters(const char* name, const char* text) {
    const auto control = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
    if (std::any_of(text, text + std::strlen(text), control)) {
      refuse(std::string("Invalid argument, ") + name + " contains a control character");
    }
  }

  bool refused() const { return refusal_.has_value(); }

  // The first refusal's message, or nullopt when every read was accepted.
  const std::optional<std::string>& refusal() const { return refusal_; }

  napi_env env() const { return env_; }

 private:
  static constexpr std::size_t kLongestUtf8Character = 4;

  Copy refuseCopy(const char* before, const char* name, const char* after = "") {
    refuse(std::string(before) + name + after);
    return Copy::refused;
  }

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

/*
 * Builds a small tree of JavaScript-like values from input bytes and answers Node-API calls from
 * that tree. The FakeCall constructor does all the reading, front to back, and leaves at most one
 * argument in the callback info. Values are owned by the environment and linked by plain pointers,
 * so they are valid only while their FakeCall lives. Property and element reads share the
 * environment's pending-exception flag: a throwing value sets it, and further such reads fail
 * until it is cleared.
 */
#include "fuzz/FakeNodeApi.h"

#include <algorithm>
#include <cstring>

namespace fuzz {

using Kind = napi_value__::Kind;

// The shared undefined value must exist before readValue runs, because readValue hands it out. A
// first byte divisible by 8, or empty input, gives a call without arguments.
FakeCall::FakeCall(std::span<const std::uint8_t> bytes, std::span<const char* const> names)
    : bytes_(bytes), names_(names) {
  env_.undefined = make(Kind::undefined);
  if (byte() % 8 != 0) info_.arguments.push_back(readValue(0));
}

// Input that has run out reads as zeros, so counts become 0, kinds become undefined and building a
// value ends.
std::uint8_t FakeCall::byte() { return position_ < bytes_.size() ? bytes_[position_++] : 0; }

// Up to `maxLength` bytes, the length taken from two input bytes.
std::string FakeCall::text(std::size_t maxLength) {
  const std::size_t wanted = (std::size_t{byte()} << 8 | byte()) % (maxLength + 1);
  // The subtraction cannot wrap, since position_ never passes the end. With maxLength 16, a
  // two-byte value of 20 asks for 20 % 17 = 3 bytes and gets fewer if fewer are left.
  const std::size_t length = std::min(wanted, bytes_.size() - position_);
  std::string out(reinterpret_cast<const char*>(bytes_.data() + position_), length);
  position_ += length;
  return out;
}

napi_value FakeCall::make(Kind kind) {
  napi_value value = &env_.values.emplace_back();
  value->kind = kind;
  return value;
}

// Reads a kind byte, then what that kind needs, children depth first. Byte 14 is an object at
// depth 0 (14 % 8 = 6) but a boolean at depth 2 (14 % 6 = 2).
napi_value FakeCall::readValue(int depth) {
  // Containers only near the top, so every input gives a small value.
  const int kinds = depth < 2 ? 8 : 6;
  switch (byte() % kinds) {
    case 0: return env_.undefined;
    case 1: return make(Kind::null);
    case 2: {
      napi_value value = make(Kind::boolean);
      value->boolean = byte() & 1;
      return value;
    }
    case 3: {
      napi_value value = make(Kind::number);
      value->number = byte();
      return value;
    }
    case 4: {
      napi_value value = make(Kind::string);
      value->text = text(1100);
      return value;
    }
    case 5: return make(Kind::throwing);
    case 6: {
      napi_value value = make(Kind::object);
      for (int count = byte() % 12; count > 0; --count) {
        const std::uint8_t pick = byte();
        // With 5 names, picks 0 to 39 choose a known name (7 gives names_[2]) and higher ones read
        // a name from the input. Without names the condition is false, so the modulo never divides
        // by zero.
        std::string name = pick < names_.size() * 8 ? names_[pick % names_.size()] : text(16);
        value->properties.emplace_back(std::move(name), readValue(depth + 1));
      }
      return value;
    }
    default: {
      napi_value value = make(Kind::array);
      for (int count = byte() % 8; count > 0; --count) {
        value->elements.push_back(readValue(depth + 1));
      }
      // Mostly the elements' own count; sometimes a long, sparse array.
      const std::uint8_t form = byte();
      // Form 200 followed by byte 5 gives length 3355443205 with at most 7 stored elements, which
      // tests readers that trust the length.
      value->length = form < 200 ? static_cast<std::uint32_t>(value->elements.size())
                                 : static_cast<std::uint32_t>(form) << 24 | byte();
      value->length = std::max(value->length, static_cast<std::uint32_t>(value->elements.size()));
      return value;
    }
  }
}

}  // namespace fuzz

namespace {

using Kind = napi_value__::Kind;

// A read of `value`: a throwing getter leaves an exception pending, as in Node.
napi_status deliver(napi_env env, napi_value value, napi_value* result) {
  // The result is left unwritten here, so a caller must check the status before using it.
  if (value->kind == Kind::throwing) {
    env->exceptionPending = true;
    return napi_pending_exception;
  }
  *result = value;
  return napi_ok;
}

}  // namespace

extern "C" {

napi_status napi_get_cb_info(napi_env, napi_callback_info info, size_t* argc, napi_value* argv,
                             napi_value* thisArg, void** data) {
  // The capacity has to be read before argc is overwritten with the real argument count, which may
  // be larger or smaller than the room in argv.
  const std::size_t room = *argc;
  *argc = info->arguments.size();
  for (std::size_t i = 0; i < room && i < info->arguments.size(); ++i) argv[i] = info->arguments[i];
  if (thisArg != nullptr) *thisArg = nullptr;
  if (data != nullptr) *data = nullptr;
  return napi_ok;
}

napi_status napi_typeof(napi_env, napi_value value, napi_valuetype* result) {
  switch (value->kind) {
    case Kind::undefined: *result = napi_undefined; break;
    case Kind::null: *result = napi_null; break;
    case Kind::boolean: *result = napi_boolean; break;
    case Kind::number: *result = napi_number; break;
    case Kind::string: *result = napi_string; break;
    // Arrays count as objects, as in JavaScript. A throwing value gets here only as the call's own
    // argument, because deliver never hands one out.
    default: *result = napi_object; break;
  }
  return napi_ok;
}

napi_status napi_get_named_property(napi_env env, napi_value object, const char* name,
                                    napi_value* result) {
  if (env->exceptionPending) return napi_pending_exception;
  // An array passes this check, but readValue gives it no named properties, so every name on it
  // yields undefined.
  if (object->kind != Kind::object && object->kind != Kind::array) return napi_object_expected;
  // The last definition of a name wins, as in an object literal.
  for (auto it = object->properties.rbegin(); it != object->properties.rend(); ++it) {
    if (it->first == name) return deliver(env, it->second, result);
  }
  *result = env->undefined;
  return napi_ok;
}

napi_status napi_get_element(napi_env env, napi_value object, uint32_t index, napi_value* result) {
  if (env->exceptionPending) return napi_pending_exception;
  if (object->kind != Kind::object && object->kind != Kind::array) return napi_object_expected;
  // Holes past the stored elements, and every index of a plain object, fall through to undefined.
  if (index < object->elements.size()) return deliver(env, object->elements[index], result);
  *result = env->undefined;
  return napi_ok;
}

napi_status napi_get_value_bool(napi_env, napi_value value, bool* result) {
  if (value->kind != Kind::boolean) return napi_boolean_expected;
  *result = value->boolean;
  return napi_ok;
}

napi_status napi_get_value_string_utf8(napi_env, napi_value value, char* buf, size_t bufsize,
                                       size_t* result) {
  if (value->kind != Kind::string) return napi_string_expected;
  // A null buffer asks for the length alone, without the terminator, so a caller needs one byte
  // more than this to hold the whole text.
  if (buf == nullptr) {
    *result = value->text.size();
    return napi_ok;
  }
  // There is no room even for the terminator, and bufsize - 1 below would wrap around.
  if (bufsize == 0) {
    if (result != nullptr) *result = 0;
    return napi_ok;
  }
  // Text of 1100 bytes in a buffer of 1024 gives 1023 bytes and the terminator. The text may
  // itself hold zero bytes, so the reported count tells its length, not the first zero.
  const std::size_t copied = std::min(bufsize - 1, value->text.size());
  std::memcpy(buf, value->text.data(), copied);
  buf[copied] = '\0';
  if (result != nullptr) *result = copied;
  return napi_ok;
}

napi_status napi_is_array(napi_env, napi_value value, bool* result) {
  *result = value->kind == Kind::array;
  return napi_ok;
}

napi_status napi_get_array_length(napi_env, napi_value value, uint32_t* result) {
  if (value->kind != Kind::array) return napi_array_expected;
  *result = value->length;
  return napi_ok;
}

napi_status napi_is_exception_pending(napi_env env, bool* result) {
  *result = env->exceptionPending;
  return napi_ok;
}

// The model keeps no thrown value, so the caller gets undefined; clearing the flag is what lets
// property and element reads work again.
napi_status napi_get_and_clear_last_exception(napi_env env, napi_value* result) {
  *result = env->undefined;
  env->exceptionPending = false;
  return napi_ok;
}

}  // extern "C"

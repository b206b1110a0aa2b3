/*
 * Builds a singly linked list of export entries while the library loads, then turns each entry
 * into a JavaScript function when the module init runs. The list head is the one piece of shared
 * state, so entries must be linked before the init walks it. The remaining functions convert
 * strings and raise errors for native callbacks, and the init raises its own failures through the
 * same helper. After a throw, the init returns NULL so that the pending exception reaches
 * JavaScript.
 */
#include "addons/chroot-addon/napi_binding.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Filled by the load-time constructors, read by the module init. */
static struct binding_export *export_list = NULL;

void binding_add_export(struct binding_export *entry) {
  /* Links at the head without allocating, so the init visits entries in reverse order of
     registration. An entry must be added once only, since a second add would close the list into a
     cycle. */
  entry->next = export_list;
  export_list = entry;
}

const char *binding_status_name(napi_status status) {
  static const char *const names[] = {
      [napi_ok] = "Ok",
      [napi_invalid_arg] = "InvalidArg",
      [napi_object_expected] = "ObjectExpected",
      [napi_string_expected] = "StringExpected",
      [napi_name_expected] = "NameExpected",
      [napi_function_expected] = "FunctionExpected",
      [napi_number_expected] = "NumberExpected",
      [napi_boolean_expected] = "BooleanExpected",
      [napi_array_expected] = "ArrayExpected",
      [napi_generic_failure] = "GenericFailure",
      [napi_pending_exception] = "PendingException",
      [napi_cancelled] = "Cancelled",
      [napi_escape_called_twice] = "EscapeCalledTwice",
      [napi_handle_scope_mismatch] = "HandleScopeMismatch",
      [napi_callback_scope_mismatch] = "CallbackScopeMismatch",
      [napi_queue_full] = "QueueFull",
      [napi_closing] = "Closing",
      [napi_bigint_expected] = "BigintExpected",
      [napi_date_expected] = "DateExpected",
      [napi_arraybuffer_expected] = "ArraybufferExpected",
      [napi_detachable_arraybuffer_expected] = "DetachableArraybufferExpected",
      [napi_would_deadlock] = "WouldDeadlock",
      [napi_no_external_buffers_allowed] = "NoExternalBuffersAllowed",
      [napi_cannot_run_js] = "CannotRunJs",
  };
  /* The cast turns a negative status into a huge index, so one comparison covers both ends; an
     index without an initialiser reads as NULL. */
  if ((size_t)status >= sizeof names / sizeof names[0] || names[status] == NULL) return "Unknown";
  return names[status];
}

void binding_throw(napi_env env, const char *code, const char *message) {
  napi_value js_code;
  napi_value js_message;
  napi_value error;
  /* The chain stops at the first failure, so no later call receives a handle that was never set. */
  if (napi_create_string_utf8(env, code, NAPI_AUTO_LENGTH, &js_code) != napi_ok ||
      napi_create_string_utf8(env, message, NAPI_AUTO_LENGTH, &js_message) != napi_ok ||
      napi_create_error(env, js_code, js_message, &error) != napi_ok) {
    return;
  }
  napi_throw(env, error);
}

napi_status binding_get_string(napi_env env, napi_value value, char **text, size_t *length) {
  *text = NULL;
  size_t needed = 0;
  /* With no buffer the call reports only the byte length, without the terminator, hence the extra
     byte allocated below. */
  napi_status status = napi_get_value_string_utf8(env, value, NULL, 0, &needed);
  if (status != napi_ok) return status;
  char *copy = malloc(needed + 1);
  if (copy == NULL) return napi_generic_failure;
  /* *text is set only after this second call succeeds, so a caller has nothing to free on failure. */
  status = napi_get_value_string_utf8(env, value, copy, needed + 1, length);
  if (status != napi_ok) {
    free(copy);
    return status;
  }
  *text = copy;
  return napi_ok;
}

/* Module init: creates every listed function and sets it on `exports` under its JavaScript name.
 * A function that cannot be created throws and fails the load. */
NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  for (struct binding_export *entry = export_list; entry != NULL; entry = entry->next) {
    napi_value function;
    napi_status status = napi_create_function(env, entry->js_name, strlen(entry->js_name),
                                              entry->callback, NULL, &function);
    if (status != napi_ok) {
      char message[128];
      snprintf(message, sizeof message, "Failed to register function `%s`", entry->native_name);
      binding_throw(env, binding_status_name(status), message);
      return NULL;
    }
    status = napi_set_named_property(env, exports, entry->js_name, function);
    if (status != napi_ok) {
      binding_throw(env, binding_status_name(status), "Failed to set an export");
      return NULL;
    }
  }
  return exports;
}

#ifndef NORVO_NAPI_BINDING_H
#define NORVO_NAPI_BINDING_H

/* A small binding layer between Node-API and plain C exports: modules enter their functions in an
 * export list at load time, the layer's module init turns them into JavaScript functions, and the
 * helpers convert strings and raise errors whose `code` is a Node-API status name.
 * Thread: the export list is filled while the library loads (one thread, before any init) and is
 * only read afterwards; every helper runs on the JavaScript thread of the env it is given. */

#include <node_api.h>
#include <stddef.h>

/* One entry of the export list: a native callback known to JavaScript as `js_name`. */
struct binding_export {
  const char *js_name;
  const char *native_name; /* named in the error when the function cannot be created */
  napi_callback callback;
  struct binding_export *next;
};

/* Enters *entry in the export list. The entry must live as long as the library (a static). */
void binding_add_export(struct binding_export *entry);

/* Defines a static export entry and enters it in the export list when the library is loaded,
 * before Node calls the module init. */
#define BINDING_EXPORT(js_name_, native_name_, callback_)                                \
  static struct binding_export binding_export_##native_name_ = {js_name_, #native_name_, \
                                                                callback_, NULL};        \
  __attribute__((constructor)) static void binding_register_##native_name_(void) {       \
    binding_add_export(&binding_export_##native_name_);                                  \
  }

/* Returns Node-API's name for a status in upper camel case ("StringExpected", "GenericFailure"),
 * or "Unknown" for a value this layer does not know. */
const char *binding_status_name(napi_status status);

/* Throws a JavaScript Error with the given `code` property and message. Failures to build the
 * error leave nothing thrown; the caller returns NULL either way. */
void binding_throw(napi_env env, const char *code, const char *message);

/* Converts a JavaScript string into a newly allocated NUL-terminated UTF-8 copy that the caller
 * frees, and its length in bytes (which counts embedded NULs). Returns napi_ok, or the failing
 * Node-API status (napi_string_expected for a value that is not a string) with *text NULL. */
napi_status binding_get_string(napi_env env, napi_value value, char **text, size_t *length);

#endif

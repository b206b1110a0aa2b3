/* `chrootRs(path)`: moves the process into a directory and makes it the root directory. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "addons/chroot-addon/napi_binding.h"

/* Room for the longest failure message: a prefix, the system's text and the errno suffix. */
enum { failure_message_size = 320 };

/* Writes "<what> failed: <description> (os error <errno>)" for the current errno. */
static void describe_os_failure(const char *what, char *message, size_t size) {
  int error = errno;
  char description[256];
  if (strerror_r(error, description, sizeof description) != 0) {
    snprintf(description, sizeof description, "Unknown error %d", error);
  }
  snprintf(message, size, "%s failed: %s (os error %d)", what, description, error);
}

/* Enters `path` (length bytes, NUL-terminated) and makes it the root. The root is taken as ".",
 * the directory just entered, so a relative path cannot leave the working directory outside the
 * new root. Returns 0, or -1 with the reason in `message`. A failing chroot leaves the working
 * directory changed. */
static int enter_root(const char *path, size_t length, char *message, size_t size) {
  if (length == 0) {
    snprintf(message, size, "Chroot path cannot be empty");
    return -1;
  }
  if (strlen(path) != length) {
    snprintf(message, size, "Invalid path");
    return -1;
  }
  if (chdir(path) != 0) {
    describe_os_failure("chdir", message, size);
    return -1;
  }
  if (chroot(".") != 0) {
    describe_os_failure("chroot", message, size);
    return -1;
  }
  return 0;
}

/* JavaScript thread. Returns null on success; throws an Error with a Node-API status `code`. */
static napi_value chroot_rs(napi_env env, napi_callback_info info) {
  size_t argc = 2;
  napi_value argv[2];
  napi_status status = napi_get_cb_info(env, info, &argc, argv, NULL, NULL);
  if (status != napi_ok) {
    binding_throw(env, binding_status_name(status), "Failed to initialize napi function call.");
    return NULL;
  }
  char *path;
  size_t length;
  status = binding_get_string(env, argv[0], &path, &length);
  if (status != napi_ok) {
    binding_throw(env, binding_status_name(status), "");
    return NULL;
  }
  char message[failure_message_size];
  int failed = enter_root(path, length, message, sizeof message);
  free(path);
  if (failed) {
    binding_throw(env, binding_status_name(napi_generic_failure), message);
    return NULL;
  }
  napi_value result = NULL;
  napi_get_null(env, &result);
  return result;
}

BINDING_EXPORT("chrootRs", chroot_rs, chroot_rs)

/* A musl-linked stand-in for Node: provides the few Node-API functions the chroot addon uses,
 * loads the addon with dlopen, runs its module init and calls `chrootRs` once. Prints one JSON
 * line: the exports, the call's outcome, and the working and root directories afterwards.
 *
 * usage: fake-napi-host [--fail-create-function | --fail-cb-info] ADDON ARGUMENT
 *   ARGUMENT: "none" (no argument), "number", or "string:HEX" (the bytes of the string in hex,
 *   so that embedded NULs survive the command line). */
#include <dirent.h>
#include <dlfcn.h>
#include <node_api.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum fake_kind {
  fake_undefined,
  fake_null,
  fake_number,
  fake_string,
  fake_object,
  fake_function,
  fake_error
};

/* One struct serves for all kinds of JavaScript value, and `kind` tells which fields count. Values
   are never freed, because the process ends after a single call. */
struct fake_value {
  enum fake_kind kind;
  char *text; /* string contents (may hold NULs) */
  size_t length;
  napi_callback callback;      /* functions */
  const char *name;            /* functions: name; objects: the one property's name */
  struct fake_value *property; /* objects: the one property set on them */
  struct fake_value *code;     /* errors */
  struct fake_value *message;  /* errors */
};

/* argc is 0 or 1, matching the single slot in argv. */
struct fake_callback_info {
  size_t argc;
  napi_value argv[1];
};

/* Injected failures, chosen on the command line. */
static int fail_create_function = 0;
static int fail_cb_info = 0;
/* The error thrown by the last call, if any. */
static struct fake_value *thrown = NULL;

/* Zeroed memory leaves the fields a kind does not use as NULL or 0. Running out of memory aborts,
   so callers use the result unchecked. */
static struct fake_value *new_value(enum fake_kind kind) {
  struct fake_value *value = calloc(1, sizeof *value);
  if (value == NULL) abort();
  value->kind = kind;
  return value;
}

/* A handle is the struct's own address, so both conversions are plain casts and no handle table or
   scope is needed. */
static napi_value as_napi(struct fake_value *value) { return (napi_value)value; }
static struct fake_value *as_fake(napi_value value) { return (struct fake_value *)value; }

napi_status napi_create_function(napi_env env, const char *utf8name, size_t length,
                                 napi_callback cb, void *data, napi_value *result) {
  (void)env;
  (void)data;
  if (fail_create_function) return napi_generic_failure;
  struct fake_value *function = new_value(fake_function);
  function->name = strndup(utf8name, length);
  function->callback = cb;
  *result = as_napi(function);
  return napi_ok;
}

napi_status napi_set_named_property(napi_env env, napi_value object, const char *utf8name,
                                    napi_value value) {
  (void)env;
  /* There is room for one property, so a second export would replace the first. The name is kept
     by pointer, which holds because the addon's entries are static and the addon is never
     unloaded. */
  as_fake(object)->name = utf8name;
  as_fake(object)->property = as_fake(value);
  return napi_ok;
}

napi_status napi_get_cb_info(napi_env env, napi_callback_info cbinfo, size_t *argc,
                             napi_value *argv, napi_value *this_arg, void **data) {
  (void)env;
  (void)this_arg;
  (void)data;
  if (fail_cb_info) return napi_invalid_arg;
  struct fake_callback_info *info = (struct fake_callback_info *)cbinfo;
  /* Fills the caller's whole array, padding with undefined, and only then replaces its capacity
     with the real count. chroot_rs asks for 2: with "none" it gets two undefined values and argc
     0, so it can read argv[0] without looking at argc. */
  for (size_t i = 0; i < *argc; ++i) {
    argv[i] = i < info->argc ? info->argv[i] : as_napi(new_value(fake_undefined));
  }
  *argc = info->argc;
  return napi_ok;
}

napi_status napi_get_value_string_utf8(napi_env env, napi_value value, char *buf, size_t bufsize,
                                       size_t *result) {
  (void)env;
  struct fake_value *string = as_fake(value);
  if (string->kind != fake_string) return napi_string_expected;
  /* A NULL buffer is a query for the length, the first of the two calls binding_get_string makes. */
  if (buf == NULL) {
    *result = string->length;
    return napi_ok;
  }
  /* Keeps one byte for the terminator: a 5-byte string copies 5 bytes into a buffer of 6, but 3
     into a buffer of 4. A size of 0 is handled apart because bufsize - 1 would wrap around. */
  size_t copied = bufsize == 0 ? 0 : (string->length < bufsize - 1 ? string->length : bufsize - 1);
  memcpy(buf, string->text, copied);
  if (bufsize > 0) buf[copied] = '\0';
  if (result != NULL) *result = copied;
  return napi_ok;
}

napi_status napi_create_string_utf8(napi_env env, const char *str, size_t length,
                                    napi_value *result) {
  (void)env;
  struct fake_value *string = new_value(fake_string);
  string->length = length == NAPI_AUTO_LENGTH ? strlen(str) : length;
  string->text = malloc(string->length + 1);
  if (string->text == NULL) abort();
  memcpy(string->text, str, string->length);
  string->text[string->length] = '\0';
  *result = as_napi(string);
  return napi_ok;
}

napi_status napi_create_error(napi_env env, napi_value code, napi_value msg, napi_value *result) {
  (void)env;
  struct fake_value *error = new_value(fake_error);
  error->code = as_fake(code);
  error->message = as_fake(msg);
  *result = as_napi(error);
  return napi_ok;
}

napi_status napi_throw(napi_env env, napi_value error) {
  (void)env;
  /* Only records the error; control returns to the addon as usual, and main looks at `thrown`
     afterwards. */
  thrown = as_fake(error);
  return napi_ok;
}

napi_status napi_get_null(napi_env env, napi_value *result) {
  (void)env;
  *result = as_napi(new_value(fake_null));
  return napi_ok;
}

static void print_json_string(const char *text, size_t length) {
  putchar('"');
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = (unsigned char)text[i];
    if (c == '"' || c == '\\') {
      printf("\\%c", c);
    } else if (c < 0x20) {
      printf("\\u%04x", c);
    } else {
      putchar(c);
    }
  }
  putchar('"');
}

/* Needs `thrown` to be set to a value from napi_create_error, since it reads both the code and the
   message. */
static void print_thrown(const char *key) {
  printf("\"%s\":{\"code\":", key);
  print_json_string(thrown->code->text, thrown->code->length);
  printf(",\"message\":");
  print_json_string(thrown->message->text, thrown->message->length);
  putchar('}');
}

/* Returns NULL in two cases that argc tells apart: 0 means no argument was wanted, 1 means the
   spec is malformed. "string:2f61" gives the 2 bytes "/a", and "string:" gives an empty string.
   The length is halved rounding down, so a last unpaired digit is dropped. */
static struct fake_value *parse_argument(const char *spec, size_t *argc) {
  *argc = 1;
  if (strcmp(spec, "none") == 0) {
    *argc = 0;
    return NULL;
  }
  if (strcmp(spec, "number") == 0) return new_value(fake_number);
  if (strncmp(spec, "string:", 7) != 0) return NULL;
  const char *hex = spec + 7;
  struct fake_value *string = new_value(fake_string);
  string->length = strlen(hex) / 2;
  string->text = calloc(string->length + 1, 1);
  if (string->text == NULL) abort();
  for (size_t i = 0; i < string->length; ++i) {
    unsigned byte;
    if (sscanf(hex + 2 * i, "%2x", &byte) != 1) return NULL;
    string->text[i] = (char)byte;
  }
  return string;
}

/* A directory that cannot be opened prints as an empty array, which keeps the JSON line well
   formed. */
static void print_entries(const char *key, const char *directory) {
  printf(",\"%s\":[", key);
  DIR *dir = opendir(directory);
  const char *separator = "";
  for (struct dirent *entry; dir != NULL && (entry = readdir(dir)) != NULL;) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    printf("%s", separator);
    print_json_string(entry->d_name, strlen(entry->d_name));
    separator = ",";
  }
  if (dir != NULL) closedir(dir);
  putchar(']');
}

/* The entries of the working directory and of the root, and whether the two are one directory. */
static void print_directory_state(void) {
  print_entries("cwd", ".");
  print_entries("root", "/");
  struct stat cwd;
  struct stat root;
  /* Device and inode together identify a directory whatever path leads to it. The && order keeps
     the structs from being read unless both stat calls succeeded. */
  int same = stat(".", &cwd) == 0 && stat("/", &root) == 0 && cwd.st_dev == root.st_dev &&
             cwd.st_ino == root.st_ino;
  printf(",\"cwdIsRoot\":%s", same ? "true" : "false");
}

int main(int argc, char **argv) {
  int first = 1;
  /* The post-increment does two jobs: the flag receives 1, the old value, and `first` moves on to
     2. Either way two arguments must remain: 3 - 1 without a flag, 4 - 2 with one. */
  if (argc > 1 && strcmp(argv[1], "--fail-create-function") == 0)
    fail_create_function = first++;
  else if (argc > 1 && strcmp(argv[1], "--fail-cb-info") == 0)
    fail_cb_info = first++;
  if (argc - first != 2) {
    fprintf(stderr, "usage: %s [--fail-create-function | --fail-cb-info] ADDON ARGUMENT\n",
            argv[0]);
    return 2;
  }
  struct fake_callback_info info;
  struct fake_value *argument = parse_argument(argv[first + 1], &info.argc);
  if (info.argc == 1 && argument == NULL) {
    fprintf(stderr, "bad argument %s\n", argv[first + 1]);
    return 2;
  }
  info.argv[0] = as_napi(argument);

  /* dlopen runs the addon's constructors, so its export list is filled before the init is called.
     RTLD_NOW resolves every function the addon needs here, so one that cannot be found fails the
     load instead of a later call. */
  void *addon = dlopen(argv[first], RTLD_NOW | RTLD_LOCAL);
  if (addon == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  napi_value (*init)(napi_env, napi_value);
  *(void **)&init = dlsym(addon, "napi_register_module_v1"); /* the POSIX way to fetch a function */
  if (init == NULL) {
    fprintf(stderr, "no napi_register_module_v1\n");
    return 1;
  }
  struct fake_value *exports = new_value(fake_object);
  napi_env env = (napi_env)exports; /* any non-null pointer: the fake keeps no env state */
  putchar('{');
  /* A refused load is an expected outcome, reported in the JSON with exit status 0; nonzero
     statuses are kept for bad usage and an addon that cannot be opened or lacks its init. */
  if (init(env, as_napi(exports)) == NULL) {
    print_thrown("loadError");
    printf("}\n");
    return 0;
  }
  printf("\"exports\":[");
  if (exports->property != NULL) print_json_string(exports->name, strlen(exports->name));
  printf("]");
  if (exports->property == NULL || exports->property->kind != fake_function) {
    printf("}\n");
    return 0;
  }
  printf(",\"functionName\":");
  print_json_string(exports->property->name, strlen(exports->property->name));
  /* Runs in this very process, so a successful call changes the root that the directory listing
     below sees. */
  napi_value result = exports->property->callback(env, (napi_callback_info)&info);
  if (thrown != NULL) {
    putchar(',');
    print_thrown("thrown");
  } else {
    printf(",\"result\":%s",
           result != NULL && as_fake(result)->kind == fake_null ? "null" : "\"?\"");
  }
  /* Printed after failures too, which makes visible a working directory that changed although
     chroot failed. */
  print_directory_state();
  printf("}\n");
  return 0;
}

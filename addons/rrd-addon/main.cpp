// rrd-addon: nine promise-returning operations on round-robin databases through librrd,
// directly on files or through the caching daemon.
#include <node_api.h>

#include "addons/rrd-addon/async_call.hpp"
#include "addons/rrd-addon/daemon_watch.hpp"
#include "addons/rrd-addon/rrd_create_data.hpp"
#include "addons/rrd-addon/rrd_delete_data.hpp"
#include "addons/rrd-addon/rrd_dump_data.hpp"
#include "addons/rrd-addon/rrd_fetch_data.hpp"
#include "addons/rrd-addon/rrd_flush_data.hpp"
#include "addons/rrd-addon/rrd_lastupdate_data.hpp"
#include "addons/rrd-addon/rrd_restore_data.hpp"
#include "addons/rrd-addon/rrd_stats_data.hpp"
#include "addons/rrd-addon/rrd_update_data.hpp"

using namespace rrd_addon;

// The entry steps (JavaScript thread): each returns a promise and never throws.
constexpr napi_callback librrd_fetch = startCall<rrd_fetch_data>;
constexpr napi_callback librrd_lastupdate = startCall<rrd_lastupdate_data>;
constexpr napi_callback librrd_update = startCall<rrd_update_data>;
constexpr napi_callback librrd_create = startCall<rrd_create_data>;
constexpr napi_callback librrd_delete = startCall<rrd_delete_data>;
constexpr napi_callback librrd_flush = startCall<rrd_flush_data>;
constexpr napi_callback librrd_stats = startCall<rrd_stats_data>;
constexpr napi_callback librrd_dump = startCall<rrd_dump_data>;
constexpr napi_callback librrd_restore = startCall<rrd_restore_data>;

// JavaScript thread. Keeps the process's daemon watcher for as long as `env` lives, so that its
// daemon calls one after another share one watcher thread; returns false when Node-API fails.
static bool holdDaemonWatcher(napi_env env) {
  using Held = std::shared_ptr<DaemonWatcher>;
  auto held = std::make_unique<Held>(DaemonWatcher::shared());
  auto release = [](void* hold) { delete static_cast<Held*>(hold); };
  if (napi_add_env_cleanup_hook(env, release, held.get()) != napi_ok) return false;
  held.release();
  return true;
}

extern "C" {

// The Node-API version the module is built for.
NAPI_MODULE_EXPORT int32_t node_api_module_get_api_version_v1() { return 8; }

// Sets the nine exports on `exports`, in this order, and returns it (null if one cannot be set,
// or the env cannot hold the daemon watcher).
NAPI_MODULE_EXPORT napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  if (!holdDaemonWatcher(env)) return nullptr;
  struct Export {
    const char* name;
    napi_callback entry;
  };
  static constexpr Export kExports[] = {
      {"fetch", librrd_fetch},     {"lastUpdate", librrd_lastupdate},
      {"update", librrd_update},   {"create", librrd_create},
      {"delete", librrd_delete},   {"flush", librrd_flush},
      {"stats", librrd_stats},     {"dump", librrd_dump},
      {"restore", librrd_restore},
  };
  for (const Export& e : kExports) {
    napi_value function = nullptr;
    if (napi_create_function(env, e.name, NAPI_AUTO_LENGTH, e.entry, nullptr, &function) !=
            napi_ok ||
        napi_set_named_property(env, exports, e.name, function) != napi_ok) {
      return nullptr;
    }
  }
  return exports;
}

}  // extern "C"

/*
 * Browses, resolves and publishes DNS-SD services through an Avahi server embedded in the process,
 * driven by a threaded poll of its own. Once that thread runs, calls from outside take the poll's
 * lock before they touch the server or the maps, and Avahi's callbacks arrive on the thread with
 * the lock already held. Publishing stores a record and arms a timer, whose callback registers
 * what waits once the server runs and tries again what failed. Browsing opens a resolver for each
 * new service seen and passes what it resolves to the caller's function.
 */
#include "platform/matter/network/ip/DnsSd.h"

#include <avahi-common/address.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>
#include <avahi-core/core.h>
#include <avahi-core/log.h>
#include <avahi-core/lookup.h>
#include <avahi-core/publish.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <stdexcept>

namespace matter::ip {
namespace {

// Numbers the stacks of this process, so that two of them do not take the same server host name.
std::atomic<int> stacksMade{0};

// Random host names for publications.
uint64_t hostNames() {
  // The engine is shared by all stacks and is not thread-safe, hence a mutex of its own: each
  // stack's poll lock covers that stack only.
  static std::mutex mutex;
  static std::mt19937_64 engine{std::random_device{}()};
  std::lock_guard lock(mutex);
  return engine();
}

// The base type of a subtype ("_L3840._sub._matterc._udp" -> "_matterc._udp").
std::string baseType(const std::string& type) {
  const auto sub = type.find("._sub.");
  // For "_L3840._sub._matterc._udp" the match is at 6 and the marker is 6 characters long, so the
  // type starts at 12. A type without the marker is returned unchanged.
  return sub == std::string::npos ? type : type.substr(sub + 6);
}

// Copies what Avahi passes to a callback into a value that can outlive it, since the pointers
// belong to Avahi. Null strings become empty ones, and there is at most one address, the one this
// callback carries.
DnsSdService describe(AvahiIfIndex interface, const char* name, const char* type, const char* host,
                      const AvahiAddress* address, uint16_t port, AvahiStringList* txt) {
  DnsSdService service;
  service.instance = name ? name : "";
  service.type = type ? type : "";
  service.host = host ? host : "";
  service.port = port;
  char interfaceName[IF_NAMESIZE] = {};
  if (interface >= 0 && if_indextoname(static_cast<unsigned>(interface), interfaceName)) service.interface = interfaceName;
  if (address) {
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, address);
    std::string shown = text;
    // Tests for fe80::/10: the first byte is 0xFE and the top two bits of the second are 10, so
    // 0x80 to 0xBF match and 0xC0 does not. Such an address is usable only together with its
    // interface, so it is shown as, say, "fe80::1%eth0".
    const bool linkLocal = address->proto == AVAHI_PROTO_INET6 && address->data.ipv6.address[0] == 0xFE &&
                           (address->data.ipv6.address[1] & 0xC0) == 0x80;
    if (linkLocal && !service.interface.empty()) shown += "%" + service.interface;
    service.addresses.push_back(shown);
  }
  for (AvahiStringList* item = txt; item; item = avahi_string_list_get_next(item)) {
    const std::string entry(reinterpret_cast<const char*>(avahi_string_list_get_text(item)),
                            avahi_string_list_get_size(item));
    // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c". Without one, substr(0,
    // npos) makes the whole entry the key, with an empty value.
    const auto equals = entry.find('=');
    service.txt[entry.substr(0, equals)] = equals == std::string::npos ? "" : entry.substr(equals + 1);
  }
  return service;
}

}  // namespace

// Everything Avahi's callbacks reach. It lives behind a unique_ptr because its address is handed
// to Avahi as callback context and must not change.
struct DnsSd::Stack {
  // One running browse. Its address is the context of the browser and of every resolver it opens,
  // so it is kept by unique_ptr and must outlive them.
  struct Browse {
    Stack* stack = nullptr;
    std::string type;
    Found found;
    AvahiSServiceBrowser* browser = nullptr;
    std::vector<AvahiSServiceResolver*> resolvers;
  };

  // A null group means the records are not on the server and the publication waits for onAnnounce;
  // a non-null one means they have been registered.
  struct Publication {
    DnsSdRecord record;
    std::string host;                   // a host name of its own: "<16 hex digits>.local"
    AvahiSEntryGroup* group = nullptr;  // made once the server runs
  };

  AvahiThreadedPoll* poll = nullptr;
  AvahiServer* server = nullptr;
  std::vector<std::string> interfaces;  // those the stack runs on; all when empty
  // Protected by the threaded poll's lock.
  std::map<uint64_t, std::unique_ptr<Browse>> browses;
  // Starts at 1, as does nextPublication, because 0 is what browse() and publish() return on
  // failure.
  uint64_t nextBrowse = 1;
  std::map<uint64_t, Publication> publications;
  uint64_t nextPublication = 1;
  AvahiTimeout* announcer = nullptr;  // fires on the stack's thread to announce what waits

  // The addresses of the stack's interfaces as records of `host` (no reverse records, which
  // several hosts on one address would contend for). Runs on the stack's thread, so it sees
  // the interfaces of the stack's namespace.
  int addAddresses(AvahiSEntryGroup* group, const std::string& host) const {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return AVAHI_ERR_OS;
    int added = 0;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
      // An entry may have no address at all, so that is checked before the family is read.
      // Loopback is accepted even without the multicast flag.
      const bool usable = a->ifa_addr && (a->ifa_flags & IFF_UP) && (a->ifa_flags & (IFF_MULTICAST | IFF_LOOPBACK)) &&
                          (interfaces.empty() || std::find(interfaces.begin(), interfaces.end(), a->ifa_name) != interfaces.end());
      AvahiAddress address{};
      if (!usable) continue;
      if (a->ifa_addr->sa_family == AF_INET) {
        address.proto = AVAHI_PROTO_INET;
        // Copied as it is: both sides hold the address in network byte order.
        address.data.ipv4.address = reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr;
      } else if (a->ifa_addr->sa_family == AF_INET6) {
        address.proto = AVAHI_PROTO_INET6;
        std::memcpy(address.data.ipv6.address, &reinterpret_cast<const sockaddr_in6*>(a->ifa_addr)->sin6_addr, 16);
      } else {
        continue;
      }
      const auto index = static_cast<AvahiIfIndex>(::if_nametoindex(a->ifa_name));
      // An address that is refused is skipped; the call fails only when none could be added, which
      // makes announce() give up the group and leave the publication waiting.
      if (avahi_server_add_address(server, group, index, AVAHI_PROTO_UNSPEC, AVAHI_PUBLISH_NO_REVERSE, host.c_str(),
                                   &address) >= 0) {
        ++added;
      }
    }
    ::freeifaddrs(list);
    return added > 0 ? 0 : AVAHI_ERR_NO_NETWORK;
  }

  // Registers the records of a publication not yet on the server; the server must run.
  void announce(Publication& publication) {
    // Makes the call repeatable: onAnnounce goes over all publications each time, including those
    // already registered.
    if (publication.group) return;
    const DnsSdRecord& r = publication.record;
    publication.group = avahi_s_entry_group_new(server, nullptr, nullptr);
    if (!publication.group) return;
    AvahiStringList* txt = nullptr;
    // Each call returns the new head of the list, so `txt` must be reassigned. The list stays ours
    // and is freed below whether or not the service was added.
    for (const auto& [key, value] : r.txt) txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
    int error = addAddresses(publication.group, publication.host);
    if (error >= 0) {
      error = avahi_server_add_service_strlst(server, publication.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                              AVAHI_PUBLISH_NO_COOKIE,
                                              r.instance.c_str(), r.type.c_str(), nullptr, publication.host.c_str(),
                                              r.port, txt);
    }
    avahi_string_list_free(txt);
    // After the service itself, since each subtype is a further pointer to that instance. The
    // subtype "_S3" of "_matterc._udp" is registered as "_S3._sub._matterc._udp".
    for (const auto& subtype : r.subtypes) {
      if (error < 0) break;
      error = avahi_server_add_service_subtype(server, publication.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                               static_cast<AvahiPublishFlags>(0),
                                               r.instance.c_str(), r.type.c_str(), nullptr,
                                               (subtype + "._sub." + r.type).c_str());
    }
    // Nothing in the group is announced before the commit. After any error the whole group is
    // freed and reset to null, so a later try starts afresh and never adds to a half-filled group.
    if (error >= 0) error = avahi_s_entry_group_commit(publication.group);
    if (error < 0) {
      avahi_s_entry_group_free(publication.group);
      publication.group = nullptr;
    }
  }

  // On the stack's thread: announces the publications that wait, once the server runs.
  // One that cannot be announced yet (no interface has an address) is tried again later.
  static void onAnnounce(AvahiTimeout* timeout, void* context) {
    auto* stack = static_cast<Stack*>(context);
    const AvahiPoll* api = avahi_threaded_poll_get(stack->poll);
    // Disarmed first; from here the timer fires again only when something arms it, such as the
    // retry below, publish() or the server starting to run.
    api->timeout_update(timeout, nullptr);
    if (avahi_server_get_state(stack->server) != AVAHI_SERVER_RUNNING) return;  // onServerState does it
    bool waiting = false;
    for (auto& [id, publication] : stack->publications) {
      stack->announce(publication);
      waiting = waiting || !publication.group;
    }
    timeval again{};
    // Two seconds from now, without jitter. A single retry covers all waiting publications.
    if (waiting) api->timeout_update(timeout, avahi_elapse_time(&again, 2000, 0));
  }

  // Publications wait for the server to run; they come down when it stops running.
  static void onServerState(AvahiServer* server, AvahiServerState state, void* context) {
    auto* stack = static_cast<Stack*>(context);
    // Avahi may report a state from inside avahi_server_new(), when the constructor has not yet
    // stored the pointer or made the announcer; that is why the announcer is checked for null.
    stack->server = server;  // also while avahi_server_new() has not returned yet
    if (state == AVAHI_SERVER_RUNNING) {
      // A zero time is long past, so the timer fires on the poll's next round.
      const timeval now{};
      if (stack->announcer) avahi_threaded_poll_get(stack->poll)->timeout_update(stack->announcer, &now);
      return;
    }
    // The records are kept and only the groups dropped, so each publication is waiting again and
    // returns when the server next runs.
    for (auto& [id, publication] : stack->publications) {
      if (publication.group) avahi_s_entry_group_free(publication.group);
      publication.group = nullptr;
    }
  }

  // Runs the caller's function on the poll's thread with the lock held, so that function must not
  // call browse(), stopBrowsing(), resolve(), publish() or withdraw(), which take the lock
  // themselves. The resolver stays open, so one service may be reported more than once, for
  // instance once for each address.
  static void onResolved(AvahiSServiceResolver*, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                         const char* name, const char* type, const char*, const char* host, const AvahiAddress* address,
                         uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags, void* context) {
    auto* browse = static_cast<Browse*>(context);
    if (event == AVAHI_RESOLVER_FOUND) browse->found(describe(interface, name, type, host, address, port, txt));
  }

  static void onBrowsed(AvahiSServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                        const char* name, const char*, const char* domain, AvahiLookupResultFlags, void* context) {
    auto* browse = static_cast<Browse*>(context);
    if (event != AVAHI_BROWSER_NEW) return;
    // Resolves on the interface and protocol the service was seen on, so a service seen on two
    // interfaces gets two resolvers. A subtype only serves to find instances; their own records
    // are under the base type, hence baseType().
    if (AvahiSServiceResolver* resolver = avahi_s_service_resolver_new(
            browse->stack->server, interface, protocol, name, baseType(browse->type).c_str(), domain,
            AVAHI_PROTO_UNSPEC, static_cast<AvahiLookupFlags>(0), onResolved, browse)) {
      browse->resolvers.push_back(resolver);
    }
  }

  // Closes the Avahi objects but not the Browse itself. The caller must hold the poll's lock or
  // have stopped the poll; otherwise a callback could be using them.
  static void free(Browse& browse) {
    for (AvahiSServiceResolver* resolver : browse.resolvers) avahi_s_service_resolver_free(resolver);
    if (browse.browser) avahi_s_service_browser_free(browse.browser);
  }
};

// Builds the poll, the server and the timer, and starts the thread last, so no lock is needed
// here. The destructor does not run when a constructor throws, so each failure frees by hand what
// was made before it.
DnsSd::DnsSd(std::vector<std::string> interfaces) : stack_(std::make_unique<Stack>()) {
  // The library's own chatter (interfaces joined, other responders seen) is not ours to print.
  avahi_set_log_function([](AvahiLogLevel, const char*) {});
  stack_->poll = avahi_threaded_poll_new();
  if (!stack_->poll) throw std::runtime_error("DNS-SD: no poll");
  AvahiServerConfig config;
  avahi_server_config_init(&config);
  const std::string host = "norvo-" + std::to_string(::getpid()) + "-" + std::to_string(++stacksMade);
  // Duplicated with Avahi's allocator because avahi_server_config_free() frees it.
  config.host_name = avahi_strdup(host.c_str());
  config.publish_hinfo = 0;
  config.publish_addresses = 0;  // each publication names its own host, with its addresses
  config.publish_workstation = 0;
  config.publish_domain = 0;
  config.use_ipv4 = 1;
  config.use_ipv6 = 1;
  stack_->interfaces = interfaces;
  // With no names the list stays null and Avahi uses all interfaces.
  for (const auto& name : interfaces) config.allow_interfaces = avahi_string_list_add(config.allow_interfaces, name.c_str());
  int error = 0;
  stack_->server = avahi_server_new(avahi_threaded_poll_get(stack_->poll), &config, Stack::onServerState, stack_.get(), &error);
  avahi_server_config_free(&config);
  if (!stack_->server) {
    avahi_threaded_poll_free(stack_->poll);
    throw std::runtime_error(std::string("DNS-SD: ") + avahi_strerror(error));
  }
  const AvahiPoll* api = avahi_threaded_poll_get(stack_->poll);
  // Made without a time, hence disarmed until publish() or a server that starts running arms it.
  stack_->announcer = api->timeout_new(api, nullptr, Stack::onAnnounce, stack_.get());
  if (!stack_->announcer || avahi_threaded_poll_start(stack_->poll) < 0) {
    avahi_server_free(stack_->server);
    avahi_threaded_poll_free(stack_->poll);
    throw std::runtime_error("DNS-SD: the stack's thread did not start");
  }
}

DnsSd::~DnsSd() {
  // Withdrawn while the stack still runs, so the goodbyes go out.
  avahi_threaded_poll_lock(stack_->poll);
  for (auto& [id, publication] : stack_->publications) {
    if (publication.group) avahi_s_entry_group_free(publication.group);
  }
  // Cleared under the same lock that covered the freeing, so no callback can meet a freed group.
  stack_->publications.clear();
  avahi_threaded_poll_unlock(stack_->poll);
  // Called without the lock, as Avahi requires. Once it returns no callback runs, so the browses
  // can be freed unlocked; they go before the server they belong to, and the server before the
  // poll it uses.
  avahi_threaded_poll_stop(stack_->poll);
  for (auto& [id, browse] : stack_->browses) Stack::free(*browse);
  avahi_server_free(stack_->server);
  avahi_threaded_poll_free(stack_->poll);
}

uint64_t DnsSd::browse(const std::string& type, Found found) {
  auto browse = std::make_unique<Stack::Browse>();
  browse->stack = stack_.get();
  browse->type = type;
  browse->found = std::move(found);
  // Held from making the browser until the browse is in the map, so no callback runs in between.
  // If Avahi refuses the browser, the browse is destroyed on return and the id stays 0.
  avahi_threaded_poll_lock(stack_->poll);
  browse->browser = avahi_s_service_browser_new(stack_->server, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.c_str(),
                                                nullptr, static_cast<AvahiLookupFlags>(0), Stack::onBrowsed, browse.get());
  uint64_t id = 0;
  if (browse->browser) {
    id = stack_->nextBrowse++;
    stack_->browses[id] = std::move(browse);
  }
  avahi_threaded_poll_unlock(stack_->poll);
  return id;
}

void DnsSd::stopBrowsing(uint64_t id) {
  avahi_threaded_poll_lock(stack_->poll);
  if (auto it = stack_->browses.find(id); it != stack_->browses.end()) {
    Stack::free(*it->second);
    stack_->browses.erase(it);
  }
  avahi_threaded_poll_unlock(stack_->poll);
}

// Opens a resolver and blocks the calling thread until the first answer or the timeout. It must
// not be called on the poll's thread, which has to stay free to deliver that answer.
std::optional<DnsSdService> DnsSd::resolve(const std::string& instance, const std::string& type,
                                           std::chrono::milliseconds timeout) {
  struct Wait {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<DnsSdService> result;
  } wait;
  const auto onResolved = [](AvahiSServiceResolver*, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                             const char* name, const char* serviceType, const char*, const char* host,
                             const AvahiAddress* address, uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                             void* context) {
    auto* w = static_cast<Wait*>(context);
    if (event != AVAHI_RESOLVER_FOUND) return;
    std::lock_guard lock(w->mutex);
    // The first answer wins; later ones for other addresses or interfaces are ignored.
    if (!w->result) w->result = describe(interface, name, serviceType, host, address, port, txt);
    w->done.notify_all();
  };
  avahi_threaded_poll_lock(stack_->poll);
  AvahiSServiceResolver* resolver =
      avahi_s_service_resolver_new(stack_->server, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, instance.c_str(), type.c_str(),
                                   nullptr, AVAHI_PROTO_UNSPEC, static_cast<AvahiLookupFlags>(0), onResolved, &wait);
  avahi_threaded_poll_unlock(stack_->poll);
  if (!resolver) return std::nullopt;
  {
    // Waits without the poll's lock, which the callback needs in order to run. The scope releases
    // this mutex before the poll's lock is taken again: the callback takes the two in the opposite
    // order, so holding both here could deadlock.
    std::unique_lock lock(wait.mutex);
    wait.done.wait_for(lock, timeout, [&] { return wait.result.has_value(); });
  }
  avahi_threaded_poll_lock(stack_->poll);
  // The resolver points at `wait` on this stack frame, so it must be gone before the function
  // returns. With the lock held no callback is running, and none follows the free. An answer that
  // came between the timeout and this point is still returned.
  avahi_s_service_resolver_free(resolver);
  avahi_threaded_poll_unlock(stack_->poll);
  std::lock_guard lock(wait.mutex);
  return wait.result;
}

// Returns 0 for a name, type or subtype that Avahi would reject. Any other id means the record is
// stored, not that it is announced yet: that happens later on the poll's thread.
uint64_t DnsSd::publish(const DnsSdRecord& record) {
  const bool valid = avahi_is_valid_service_name(record.instance.c_str()) &&
                     avahi_is_valid_service_type_strict(record.type.c_str()) &&
                     std::all_of(record.subtypes.begin(), record.subtypes.end(), [&](const std::string& subtype) {
                       return avahi_is_valid_service_subtype((subtype + "._sub." + record.type).c_str());
                     });
  if (!valid) return 0;
  avahi_threaded_poll_lock(stack_->poll);
  const uint64_t id = stack_->nextPublication++;
  Stack::Publication& publication = stack_->publications[id];
  publication.record = record;
  char host[32];
  // 16 hex digits, ".local" and the terminator take 23 of the 32 bytes.
  std::snprintf(host, sizeof host, "%016llX.local", static_cast<unsigned long long>(hostNames()));
  publication.host = host;
  // Announced on the stack's thread, which sees the interfaces of the stack's namespace.
  const timeval now{};
  avahi_threaded_poll_get(stack_->poll)->timeout_update(stack_->announcer, &now);
  avahi_threaded_poll_unlock(stack_->poll);
  return id;
}

// Works for a publication still waiting too: it has no group, and erasing it ends the retries. An
// unknown id, 0 included, does nothing.
void DnsSd::withdraw(uint64_t id) {
  avahi_threaded_poll_lock(stack_->poll);
  if (auto it = stack_->publications.find(id); it != stack_->publications.end()) {
    if (it->second.group) avahi_s_entry_group_free(it->second.group);
    stack_->publications.erase(it);
  }
  avahi_threaded_poll_unlock(stack_->poll);
}

}  // namespace matter::ip

#pragma once
// DNS-SD over multicast DNS through an embedded libavahi-core responder (no avahi daemon, no
// D-Bus): browsing a service type (subtypes included, "_L3840._sub._matterc._udp") with each
// instance resolved to its host, addresses, port and TXT record, resolving one instance, and
// publishing service records (with subtypes and TXT) under the stack's host name, whose addresses
// it announces. Each instance of this class runs its own mDNS stack, with its own host name, on
// the interfaces of the network namespace of the thread that made it; its records are withdrawn
// when it goes.
//
// Thread safety: safe for concurrent use. Browse callbacks run on the stack's own thread and must
// not call back into this object.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace matter::ip {

struct DnsSdService {
  std::string instance;
  std::string type;
  std::string host;
  std::vector<std::string> addresses;  // as text, "fe80::1%lo" for a link-local one
  uint16_t port = 0;
  std::string interface;
  std::map<std::string, std::string> txt;  // a key without value maps to ""
};

// A service record to publish.
struct DnsSdRecord {
  std::string instance;
  std::string type;                   // "_matter._tcp"
  std::vector<std::string> subtypes;  // their labels only: "_I2906C908D115D362"
  uint16_t port = 0;
  std::map<std::string, std::string> txt;
};

class DnsSd {
 public:
  // Starts the stack on every interface (or only `interfaces` when given) of the calling thread's
  // namespace. Throws std::runtime_error when libavahi-core refuses.
  explicit DnsSd(std::vector<std::string> interfaces = {});
  ~DnsSd();
  DnsSd(const DnsSd&) = delete;
  DnsSd& operator=(const DnsSd&) = delete;

  using Found = std::function<void(const DnsSdService&)>;
  // Browses `type` and reports each instance once it is resolved (again when it changes), until
  // stopBrowsing(id). Returns the browse's id; 0 when libavahi-core refuses the type.
  uint64_t browse(const std::string& type, Found found);
  void stopBrowsing(uint64_t id);
  // Resolves `instance` of `type` (in .local); nullopt when it does not resolve within `timeout`.
  std::optional<DnsSdService> resolve(const std::string& instance, const std::string& type,
                                      std::chrono::milliseconds timeout);
  // Publishes `record` on the stack's interfaces (as soon as the stack runs) until withdraw(id).
  // Returns the publication's id; 0 when libavahi-core refuses it (a malformed name or type).
  uint64_t publish(const DnsSdRecord& record);
  // Withdraws the publication (a goodbye for its records); an unknown id is ignored.
  void withdraw(uint64_t id);

 private:
  struct Stack;
  std::unique_ptr<Stack> stack_;
};

}  // namespace matter::ip

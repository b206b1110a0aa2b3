/*
 * Turns the JSON text of a fixture into SimulatedDevice objects and implements the small lookups
 * those objects offer. loadSimulatedDevices parses the text and hands each entry to deviceFrom,
 * which reads members through helpers that throw on a wrong type, bad hex or a number that does
 * not fit. Whatever they throw ends in the one catch of loadSimulatedDevices, so a caller gets
 * either a complete new list or an Error with its old list untouched. Later, receive journals a
 * step and looks up its injected failure, while fabricOf and attributeAt return pointers into the
 * device's own vectors.
 */
#include "platform/matter/network/simulated/SimulatedDevice.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <type_traits>

#include "platform/matter/core/Logging.h"

namespace matter::network {
namespace {

using nlohmann::json;
constexpr const char* kModule = "SimNet";

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw std::invalid_argument("not a hex digit");
}

Bytes hexBytes(const json& value) {
  const std::string text = value.get<std::string>();
  // Two digits make one byte, so an odd length is refused before the loop reads text[i + 1]. "1f"
  // gives 1 * 16 + 15 = 31, and an empty string gives empty bytes.
  if (text.size() % 2 != 0) throw std::invalid_argument("odd hex length");
  Bytes out;
  for (size_t i = 0; i < text.size(); i += 2) out.push_back(static_cast<uint8_t>(hexDigit(text[i]) * 16 + hexDigit(text[i + 1])));
  return out;
}

// Only an absent key gives empty bytes; a key that is present with malformed hex still throws.
Bytes hexOr(const json& object, const char* key) { return object.contains(key) ? hexBytes(object.at(key)) : Bytes{}; }

// A JSON integer that fits T exactly (no wrapping of negative or oversized values).
template <typename T>
T integer(const json& value) {
  if (!value.is_number_integer()) throw std::invalid_argument("not an integer");
  // The parser stores non-negative integers as unsigned, so they are compared here in 64 bits
  // before narrowing: 70000 for a uint16_t exceeds 65535 and throws instead of wrapping to 4464.
  if (value.is_number_unsigned()) {
    const auto v = value.get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) throw std::out_of_range("integer out of range");
    return static_cast<T>(v);
  }
  const auto v = value.get<int64_t>();
  // Negative values end up here. An unsigned T has a minimum of 0, so -1 throws; an int8_t accepts
  // -128 and refuses -129. The upper bound is tested only for positive v, since casting a negative
  // one to uint64_t would make it huge.
  if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
      (v > 0 && static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()))) {
    throw std::out_of_range("integer out of range");
  }
  return static_cast<T>(v);
}

// The member `key` when present, else `fallback`; integers are range-checked.
template <typename T>
T numberOr(const json& object, const char* key, T fallback) {
  if (!object.contains(key)) return fallback;
  // bool counts as an integral type in C++, but a JSON true is not a JSON integer, so
  // integer<bool> would refuse it. It takes the plain get below, as strings and arrays do.
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    return integer<T>(object.at(key));
  } else {
    return object.at(key).get<T>();
  }
}

SimulatedDevice::Command::Switch switchOf(const std::string& name) {
  using Switch = SimulatedDevice::Command::Switch;
  if (name.empty()) return Switch::kNone;
  if (name == "on") return Switch::kOn;
  if (name == "off") return Switch::kOff;
  if (name == "toggle") return Switch::kToggle;
  throw std::invalid_argument("\"switches\" must be \"on\", \"off\" or \"toggle\"");
}

SimulatedDevice::Transport transportOf(const std::string& name) {
  if (name == "on-network") return SimulatedDevice::Transport::kOnNetwork;
  if (name == "ble") return SimulatedDevice::Transport::kBle;
  if (name == "wifi") return SimulatedDevice::Transport::kWiFi;
  if (name == "thread") return SimulatedDevice::Transport::kThread;
  throw std::invalid_argument("unknown transport " + name);
}

std::unique_ptr<SimulatedDevice> deviceFrom(const json& d) {
  auto device = std::make_unique<SimulatedDevice>();
  device->name = d.at("name").get<std::string>();
  device->setupPin = integer<uint32_t>(d.at("setupPin"));
  device->discriminator = integer<uint16_t>(d.at("discriminator"));
  // A uint16_t would admit values up to 65535. The limit of 4095 keeps discriminator >> 8 within 0
  // to 15, the range of the short form that discovery compares.
  if (device->discriminator > 0xFFF) throw std::out_of_range("discriminator above 12 bits");
  device->vendorId = integer<uint16_t>(d.at("vendorId"));
  device->productId = integer<uint16_t>(d.at("productId"));
  device->transport = transportOf(d.at("transport").get<std::string>());
  device->addresses = numberOr(d, "addresses", std::vector<std::string>{});
  device->port = numberOr<uint16_t>(d, "port", 5540);
  device->interface = numberOr<std::string>(d, "interface", "");
  device->commissioningMode = numberOr<uint8_t>(d, "commissioningMode", 1);
  // The whole object is optional, but once it is there "dac", "pai" and "dacKey" are required,
  // because at() throws on a missing key. Without it dacKey stays uninitialized.
  if (d.contains("attestation")) {
    const json& a = d.at("attestation");
    device->dac = hexBytes(a.at("dac"));
    device->pai = hexBytes(a.at("pai"));
    device->certificationDeclaration = hexOr(a, "certificationDeclaration");
    if (!device->dacKey.deserialize(hexBytes(a.at("dacKey"))).ok()) throw std::invalid_argument("bad dacKey");
  }
  // numberOr returns the array by value, and the range-for keeps that temporary alive for the
  // whole loop, so `a` stays valid.
  for (const json& a : numberOr(d, "attributes", json::array())) {
    device->attributes.push_back({{integer<uint16_t>(a.at("endpoint")), integer<uint32_t>(a.at("cluster")),
                                   integer<uint32_t>(a.at("attribute"))},
                                  hexBytes(a.at("tlv"))});
  }
  for (const json& c : numberOr(d, "commands", json::array())) {
    // The braces fill Command by position (path, status, response, switches,
    // needsTimedInteraction), so a change in the order of its fields must be repeated here.
    device->commands.push_back({{integer<uint16_t>(c.at("endpoint")), integer<uint32_t>(c.at("cluster")),
                                 integer<uint32_t>(c.at("command"))},
                                numberOr<uint32_t>(c, "status", 0), hexOr(c, "response"),
                                switchOf(numberOr<std::string>(c, "switches", "")), numberOr(c, "timed", false)});
  }
  for (const json& e : numberOr(d, "events", json::array())) {
    EventReport event;
    event.endpoint = integer<uint16_t>(e.at("endpoint"));
    event.cluster = integer<uint32_t>(e.at("cluster"));
    event.event = integer<uint32_t>(e.at("event"));
    event.eventNumber = numberOr<uint64_t>(e, "number", 0);
    event.priority = numberOr<uint8_t>(e, "priority", 0);
    event.timestamp = numberOr<uint64_t>(e, "timestamp", 0);
    event.epochTimestamp = numberOr<bool>(e, "epoch", false);
    event.tlv = hexOr(e, "tlv");
    device->events.push_back(std::move(event));
  }
  if (d.contains("networkScan")) {
    const json& s = d.at("networkScan");
    device->scanError = numberOr<uint32_t>(s, "error", 0);
    device->scanResponse.networkingStatus = numberOr<uint8_t>(s, "networkingStatus", 0);
    device->scanResponse.debugText = numberOr<std::string>(s, "debugText", "");
    if (s.contains("wifi")) {
      // The list is created before any entry is read, so "wifi": [] yields a present but empty
      // list, distinct from an absent one. The thread list below works the same way.
      device->scanResponse.wifi.emplace();
      for (const json& n : s.at("wifi")) {
        device->scanResponse.wifi->push_back({numberOr<uint8_t>(n, "security", 0), hexOr(n, "ssid"), hexOr(n, "bssid"),
                                              numberOr<uint16_t>(n, "channel", 0), numberOr<uint8_t>(n, "band", 0),
                                              numberOr<int8_t>(n, "rssi", 0)});
      }
    }
    if (s.contains("thread")) {
      device->scanResponse.thread.emplace();
      for (const json& n : s.at("thread")) {
        device->scanResponse.thread->push_back(
            {numberOr<uint16_t>(n, "panId", 0), numberOr<uint64_t>(n, "extendedPanId", 0),
             numberOr<std::string>(n, "networkName", ""), numberOr<uint16_t>(n, "channel", 0),
             numberOr<uint8_t>(n, "version", 0), hexOr(n, "extendedAddress"), numberOr<int8_t>(n, "rssi", 0),
             numberOr<uint8_t>(n, "lqi", 0)});
      }
    }
  }
  if (d.contains("icd")) {
    const json& i = d.at("icd");
    device->icd.isLit = numberOr<bool>(i, "lit", false);
    device->icd.checkInProtocolSupport = numberOr<bool>(i, "checkInProtocol", false);
    device->icd.idleModeDuration = numberOr<uint32_t>(i, "idleModeDuration", 0);
    device->icd.activeModeDuration = numberOr<uint32_t>(i, "activeModeDuration", 0);
    device->icd.activeModeThreshold = numberOr<uint16_t>(i, "activeModeThreshold", 0);
    device->icd.userActiveModeTriggerHint = numberOr<uint32_t>(i, "userActiveModeTriggerHint", 0);
    device->icd.userActiveModeTriggerInstruction = numberOr<std::string>(i, "userActiveModeTriggerInstruction", "");
    device->icdCounter = numberOr<uint32_t>(i, "counter", 0);
  }
  if (d.contains("otaRequestor")) {
    device->hasOtaRequestor = true;
    const json& r = d.at("otaRequestor");
    device->otaRequestorEndpoint = numberOr<uint16_t>(r, "endpoint", 0);
    device->softwareVersion = numberOr<uint32_t>(r, "softwareVersion", 0);
    // The delay stays unset without the key, which means no query by itself; a 0 is a real delay
    // and does schedule one.
    if (r.contains("queryAfterMs")) device->otaQueryAfterMs = integer<uint32_t>(r.at("queryAfterMs"));
    device->otaMaxBlockSize = numberOr<uint16_t>(r, "maxBlockSize", 1024);
    device->otaDownloadPath = numberOr<std::string>(r, "downloadPath", "");
  }
  // Such a device starts with a committed fabric, so the fail-safe rollback in closeSession keeps
  // it. Its root key stays empty: requests that go by node id find the fabric, while lookupNode
  // passes over it.
  if (d.contains("operational")) {
    SimulatedDevice::Fabric fabric;
    fabric.nodeId = integer<NodeId>(d.at("operational").at("nodeId"));
    fabric.controllerFabricIndex = numberOr<uint8_t>(d.at("operational"), "fabricIndex", 1);
    fabric.index = 1;
    fabric.committed = true;
    device->fabrics.push_back(fabric);
  }
  if (d.contains("mrp")) {
    const json& m = d.at("mrp");
    // The fallback is the value the lookup result already holds, so an omitted key keeps its
    // default.
    device->lookup.mrpIdleRetransmitMs = numberOr<uint32_t>(m, "idle", device->lookup.mrpIdleRetransmitMs);
    device->lookup.mrpActiveRetransmitMs = numberOr<uint32_t>(m, "active", device->lookup.mrpActiveRetransmitMs);
    device->lookup.mrpActiveThresholdMs = numberOr<uint16_t>(m, "threshold", device->lookup.mrpActiveThresholdMs);
  }
  device->lookup.supportsTcpServer = numberOr<bool>(d, "tcpServer", false);
  device->maxInterval = numberOr<uint16_t>(d, "maxInterval", 0);
  // The copy needs a name because items() only refers to its object; before C++23 a temporary
  // would be destroyed before the first iteration.
  const json failures = numberOr(d, "failures", json::object());
  for (const auto& [step, code] : failures.items()) device->failures[step] = integer<uint32_t>(code);
  return device;
}

}  // namespace

Error SimulatedDevice::receive(const std::string& step) {
  // Journaled before the failure lookup, so a step that fails is recorded too. The lookup wants
  // the exact text, parameters included: a failure for "ArmFailSafe 60" does not affect
  // "ArmFailSafe 90".
  journal.push_back(step);
  auto it = failures.find(step);
  return it == failures.end() ? Error() : Error(it->second);
}

// The first match wins. The pointer refers to an element of `fabrics` and must not be kept across
// an insertion or removal there.
SimulatedDevice::Fabric* SimulatedDevice::fabricOf(NodeId nodeId) {
  for (Fabric& fabric : fabrics) {
    if (fabric.nodeId == nodeId) return &fabric;
  }
  return nullptr;
}

// Compares all three ids literally, so a wildcard path is not expanded. Adding to `attributes` can
// invalidate the returned pointer.
SimulatedDevice::Attribute* SimulatedDevice::attributeAt(const AttributePath& path) {
  for (Attribute& a : attributes) {
    if (a.path.endpoint == path.endpoint && a.path.cluster == path.cluster && a.path.attribute == path.attribute) {
      return &a;
    }
  }
  return nullptr;
}

Error loadSimulatedDevices(const std::string& text, std::vector<std::unique_ptr<SimulatedDevice>>& out) {
  try {
    const json fixture = json::parse(text);
    // Devices gather in a local list, so an error in the third entry does not leave `out` with
    // two. The final move destroys the devices `out` held before, and with them the target of any
    // raw pointer to one.
    std::vector<std::unique_ptr<SimulatedDevice>> devices;
    for (const json& d : fixture.at("devices")) devices.push_back(deviceFrom(d));
    out = std::move(devices);
    return Error();
  } catch (const std::exception& e) {
    MATTER_LOG_ERROR(kModule, "Device fixture refused: %s", e.what());
    return Error(errors::kInvalidArgument);
  }
}

}  // namespace matter::network

// The daemon's statistics, asked over a connection of the addon's own. librrd's client reads an
// answer whole, as many lines as its first line announces, before it returns (a daemon that
// announced a million lines took half a gigabyte), so the exchange is done here with librrd's
// results and failure texts, the answer bounded to kStatsLineLimit lines of at most
// kDaemonLineLimit bytes, and the call to kDaemonCallLimit.
// Thread: one worker thread per call; nothing here keeps state.
#pragma once

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "addons/rrd-addon/daemon_connection.hpp"
#include "addons/rrd-addon/librrd_support.hpp"

namespace rrd_addon {

// The most statistics lines an answer may announce; the daemon sends fewer than a dozen.
inline constexpr long kStatsLineLimit = 64;

// librrd's failure text for an answer that ends early or that it cannot read.
inline constexpr const char* kUnreadableAnswerText =
    "request: internal error while talking to rrdcached";

// The entry of one "Name: value" statistics line, as librrd's client makes it: gauges and
// counters of the names it knows; null for any other line (librrd passes over them). The entry
// is freed with rrdc_stats_free.
inline rrdc_stats_t* statsEntry(const std::string& line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return nullptr;
  const std::string name = line.substr(0, colon);
  const char* value = line.c_str() + colon + 1;
  value += std::strspn(value, " \t");
  const char* end = value + std::strlen(value);
  rrdc_stats_t parsed{};
  if (name == "QueueLength" || name == "TreeDepth" || name == "TreeNodesNumber") {
    parsed.type = RRDC_STATS_TYPE_GAUGE;
    const auto [stop, error] = std::from_chars(value, end, parsed.value.gauge);
    if (error != std::errc() || stop != end) return nullptr;
  } else if (name == "DataSetsWritten" || name == "FlushesReceived" || name == "JournalBytes" ||
             name == "JournalRotate" || name == "UpdatesReceived" || name == "UpdatesWritten") {
    parsed.type = RRDC_STATS_TYPE_COUNTER;
    char* stop = nullptr;
    parsed.value.counter = static_cast<std::uint64_t>(std::strtoll(value, &stop, 0));
    if (stop == value || stop != end) return nullptr;
  } else {
    return nullptr;
  }
  parsed.name = strdup(name.c_str());
  auto* entry = static_cast<rrdc_stats_t*>(std::malloc(sizeof(rrdc_stats_t)));
  if (parsed.name == nullptr || entry == nullptr) {
    std::free(const_cast<char*>(parsed.name));
    std::free(entry);
    return nullptr;
  }
  *entry = parsed;
  return entry;
}

// Asks the daemon at `daemon` (empty: librrd's default, the RRDCACHED_ADDRESS environment
// variable) for its statistics and puts them, in answer order, into `stats`. Returns nullopt, or
// the failure text: librrd's ("" without an address, as librrd has none), the time-out, or a
// refusal of an answer over its bound that names the bound.
inline std::optional<std::string> askDaemonStats(const char* daemon, RrdStats& stats) {
  const char* given = daemon[0] != '\0' ? daemon : std::getenv("RRDCACHED_ADDRESS");
  if (given == nullptr || given[0] == '\0') return "";
  const std::string address = given;
  DaemonConnection connection(address, DaemonConnection::Clock::now() + kDaemonCallLimit);
  if (!connection.connected()) return connection.failureText();
  using Outcome = DaemonConnection::Outcome;
  const auto failed = [&](Outcome outcome) -> std::string {
    if (outcome == Outcome::timedOut) return timeOutText(address);
    if (outcome == Outcome::tooLong) {
      return "rrdcached at " + address + " sent a line longer than " +
             std::to_string(kDaemonLineLimit) + " bytes";
    }
    return kUnreadableAnswerText;
  };
  if (const Outcome sent = connection.send("STATS\n"); sent != Outcome::done) {
    return sent == Outcome::timedOut ? timeOutText(address)
                                     : "request: socket error (-1) while talking to rrdcached";
  }
  // The first line: the number of lines that follow and a message, or a negative number and
  // the daemon's error.
  std::string line;
  if (const Outcome read = connection.readLine(line); read != Outcome::done) return failed(read);
  char* message = nullptr;
  const long lines = std::strtol(line.c_str(), &message, 0);
  if (message == line.c_str()) return kUnreadableAnswerText;
  message += std::strspn(message, " \t");
  if (lines < 0) return "rrdcached@" + address + ": " + message;
  if (lines == 0) return systemErrorText(EIO);
  if (lines > kStatsLineLimit) {
    return "rrdcached at " + address + " announced " + std::to_string(lines) +
           " lines of statistics, more than " + std::to_string(kStatsLineLimit);
  }
  rrdc_stats_t* tail = nullptr;
  for (long i = 0; i < lines; ++i) {
    if (const Outcome read = connection.readLine(line); read != Outcome::done) {
      stats.reset();
      return failed(read);
    }
    rrdc_stats_t* entry = statsEntry(line);
    if (entry == nullptr) continue;
    if (tail == nullptr) {
      stats.reset(entry);
    } else {
      tail->next = entry;
    }
    tail = entry;
  }
  if (stats == nullptr) return systemErrorText(EPROTO);
  return std::nullopt;
}

}  // namespace rrd_addon

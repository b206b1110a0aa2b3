#pragma once
// The line formats the system fixes, as spdlog formatters. The logger name fills the name field
// (the agent's label, the host's "subsystem:category", the Matter module, the daemon's tag):
//
//   guest agent   2026-01-02T03:04:05+0100 info NorvoVeskGuestAgent: [NorvoVeskGuestAgent] text
//   host          2026-01-02 03:04:05.678 com.norvo.vesk:Console default: text
//   Matter stack  E [Controller] text
//   daemon        [warn - UnixTransport] text
//   plain text    text                      (nothing added, not even a line end)
//
// Times are local. Levels map to each format's own names: host debug, info, "default" (warn),
// error, fault (critical); Matter E (err and above), P (info and warn), D (debug and trace);
// daemon info, warn, error (err and above).
//
// Thread safety: each call makes a new formatter; a formatter serves one thread at a time (spdlog
// calls it under its sink's lock).

#include <memory>
#include <string>
#include <string_view>

#include <spdlog/formatter.h>

namespace platform::logging {

// Turns a message into the text its line holds, for instance with control characters escaped.
using MessageFilter = std::string (*)(std::string_view message);

// The guest agent's format: `source` in brackets (no '%' in it), the level as spdlog names it,
// the message passed through `filter`.
std::unique_ptr<spdlog::formatter> agentLineFormat(std::string_view source, MessageFilter filter);

std::unique_ptr<spdlog::formatter> hostLineFormat();
std::unique_ptr<spdlog::formatter> matterLineFormat();
std::unique_ptr<spdlog::formatter> daemonLineFormat();
std::unique_ptr<spdlog::formatter> plainTextFormat();

}  // namespace platform::logging

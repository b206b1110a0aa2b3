#pragma once
// JSON text helpers for files read back by this system, built so that hostile nesting costs
// neither stack nor quadratic space: the nesting depth of a text, measured without parsing it,
// and a compact writer that walks the document with a stack of its own.
//
// Pure functions; safe for concurrent use.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform::macos {

// The deepest nesting of arrays and objects in `text` (0 for a scalar), counting brackets
// outside strings. Meant for a text about to be parsed; for invalid JSON the figure is only an
// upper bound of what a parser would reach.
std::size_t jsonNestingDepth(std::string_view text);

// `document` as compact JSON (no white space), members in the document's order; text that is
// not UTF-8 is written with U+FFFD in place of the bad bytes. Uses no recursion, so any depth
// is written in space proportional to the document.
std::string writeCompactJson(const nlohmann::json& document);

}  // namespace platform::macos

/*
 * Handles JSON nesting without recursion: one function counts bracket depth in raw text, the other
 * writes a parsed document using a vector of open containers in place of the call stack.
 */
#include "platform/macos/foundation/JsonText.h"

#include <algorithm>
#include <vector>

namespace platform::macos {

std::size_t jsonNestingDepth(std::string_view text) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Brackets inside strings never get here: [{"a":"]"}] reaches depth 2.
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The depth test keeps a stray closing bracket from wrapping the unsigned counter around to
      // a huge value.
      --depth;
    }
  }
  return deepest;
}

std::string writeCompactJson(const nlohmann::json& document) {
  std::string out;
  auto writeScalar = [&out](const nlohmann::json& value) {
    out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  // One frame per open container: the container and its next member to write.
  struct Frame {
    const nlohmann::json* container;
    nlohmann::json::const_iterator next;
  };
  std::vector<Frame> open;
  auto begin = [&](const nlohmann::json& value) {
    if (value.is_object() || value.is_array()) {
      out += value.is_object() ? '{' : '[';
      open.push_back({&value, value.cbegin()});
    } else {
      writeScalar(value);
    }
  };
  begin(document);
  while (!open.empty()) {
    Frame& top = open.back();
    if (top.next == top.container->cend()) {
      out += top.container->is_object() ? '}' : ']';
      open.pop_back();
      continue;
    }
    if (top.next != top.container->cbegin()) out += ',';
    // Advanced before the member is written, so that when its container is back on top the frame
    // already points to the next sibling.
    const auto member = top.next++;
    if (top.container->is_object()) {
      // Wrapping the key in a JSON string gives it the same escaping and bad-byte replacement as a
      // string value.
      writeScalar(nlohmann::json(member.key()));
      out += ':';
    }
    begin(*member);  // may grow `open`, so `top` is not used after this
  }
  return out;
}

}  // namespace platform::macos

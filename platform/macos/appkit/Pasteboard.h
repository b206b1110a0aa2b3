#pragma once
// The general pasteboard, holding text by type. It lives in this process; the console front end
// shows it with its `pasteboard` command.
//
// Thread safety: main thread only.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform::macos {

class Pasteboard {
 public:
  // The plain-text type.
  static constexpr std::string_view typeString = "public.utf8-plain-text";

  static Pasteboard& general();

  // Empties the pasteboard; returns the new change count.
  long clearContents();
  // Puts `text` on the pasteboard under `type`, replacing what that type held. Returns true.
  bool setString(std::string text, std::string_view type = typeString);
  // The text held under `type`, or nothing.
  std::optional<std::string> string(std::string_view type = typeString) const;
  // Goes up by one on each clearing and each change.
  long changeCount() const;

 private:
  std::map<std::string, std::string, std::less<>> contents_;
  long changeCount_ = 0;
};

}  // namespace platform::macos

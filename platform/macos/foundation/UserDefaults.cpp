/*
 * Turns stored property values into the types callers ask for, and picks the store behind the
 * application's own domain. The typed readers fetch through the virtual objectForKey, so the same
 * rules hold whichever store is behind them; the boolean reader converts between types, while the
 * data and string readers do not. The shared store is chosen once, on first use, and a later
 * change to the environment does not switch it.
 */
#include "platform/macos/foundation/UserDefaults.h"

#include <cctype>
#include <charconv>
#include <memory>

#include "platform/macos/foundation/Bundle.h"
#include "platform/macos/foundation/FileUserDefaults.h"
#include "platform/macos/foundation/InMemoryUserDefaults.h"

namespace platform::macos {

namespace {

// The integer must fill the whole text: "7" is true, "1x" stops at the x and is false, and so are
// "0" and an empty text. A number too large for long long also reads false.
bool stringReadsTrue(std::string_view text) {
  auto equalsIgnoringCase = [&](std::string_view word) {
    if (text.size() != word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      // tolower is undefined for negative values other than EOF, which a plain char above 127 can
      // be, hence the cast.
      if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
    }
    return true;
  };
  if (equalsIgnoringCase("yes") || equalsIgnoringCase("true")) return true;
  long long number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc() && end == text.data() + text.size() && number != 0;
}

}  // namespace

UserDefaults& UserDefaults::standard() {
  // Without a home folder there is nowhere to keep settings; they then last for this run only.
  static const std::unique_ptr<UserDefaults> defaults = []() -> std::unique_ptr<UserDefaults> {
    if (const auto folder = FileUserDefaults::defaultsFolder()) {
      return std::make_unique<FileUserDefaults>(mainBundleIdentifier(), *folder);
    }
    return std::make_unique<InMemoryUserDefaults>();
  }();
  return *defaults;
}

std::optional<Data> UserDefaults::dataForKey(std::string_view key) const {
  auto value = objectForKey(key);
  // The optional is a local result, so its bytes can be moved out without touching the store.
  if (Data* data = value ? std::get_if<Data>(&*value) : nullptr) return std::move(*data);
  return std::nullopt;
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
  auto value = objectForKey(key);
  if (std::string* text = value ? std::get_if<std::string>(&*value) : nullptr) return std::move(*text);
  return std::nullopt;
}

bool UserDefaults::boolForKey(std::string_view key) const {
  const auto value = objectForKey(key);
  if (!value) return false;
  if (const bool* flag = std::get_if<bool>(&*value)) return *flag;
  if (const std::int64_t* integer = std::get_if<std::int64_t>(&*value)) return *integer != 0;
  if (const double* real = std::get_if<double>(&*value)) return *real != 0.0;
  if (const std::string* text = std::get_if<std::string>(&*value)) return stringReadsTrue(*text);
  return false;
}

}  // namespace platform::macos

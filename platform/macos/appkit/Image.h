#pragma once
// Images: the bundle's own image files, and the system's symbol images by name, optionally
// tinted with a palette of colours.
//
// Thread safety: Image is a plain value; the lookups (named, systemSymbol, the catalogue
// switches) are main thread only.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/macos/appkit/Color.h"

namespace platform::macos {

class Image {
 public:
  enum class Kind { bundleResource, systemSymbol };

  // The main bundle's image `name`: the first of Resources/<name>.{png,pdf,svg,tiff,icns} under
  // the bundle folder $NORVO_BUNDLE_DIR. Nothing when the variable is unset or no file exists.
  static std::optional<Image> named(std::string_view name);
  // The system symbol `name`, or nothing when the system has no such symbol. The catalogue holds
  // the usual symbols; tests remove or add names with setSystemSymbolAvailable.
  static std::optional<Image> systemSymbol(std::string_view name,
                                           std::optional<std::string> accessibilityDescription = std::nullopt);
  // Makes `name` present in or absent from the symbol catalogue, until resetForTesting().
  static void setSystemSymbolAvailable(std::string_view name, bool available);

  // This image drawn with a palette of colours (the symbol configuration's palette).
  Image withPaletteColors(std::vector<Color> colors) const;

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  const std::optional<std::string>& accessibilityDescription() const { return accessibilityDescription_; }
  const std::vector<Color>& paletteColors() const { return paletteColors_; }
  // The image file of a bundle image; empty for a symbol.
  const std::filesystem::path& file() const { return file_; }

  // "circle.fill yellow", "doc.on.doc", "MenuBarIcon".
  std::string describe() const;

  friend bool operator==(const Image&, const Image&) = default;

 private:
  Image(Kind kind, std::string name) : kind_(kind), name_(std::move(name)) {}

  Kind kind_;
  std::string name_;
  std::optional<std::string> accessibilityDescription_;
  std::vector<Color> paletteColors_;
  std::filesystem::path file_;
};

}  // namespace platform::macos

/*
 * Looks up images by name, either as files in the bundle's resource folder or as entries in the
 * process-wide symbol catalogue. Both lookups return an empty optional when nothing matches. An
 * Image then carries its own data, so later catalogue changes do not alter it.
 */
#include "platform/macos/appkit/Image.h"

#include <cstdlib>

#include "platform/macos/appkit/MainThread.h"
#include "platform/macos/appkit/ProcessObjects.h"

namespace platform::macos {

std::optional<Image> Image::named(std::string_view name) {
  NORVO_ASSERT_MAIN_THREAD();
  const char* bundle = std::getenv("NORVO_BUNDLE_DIR");
  // A name containing a slash is refused, so the lookup stays among the direct entries of
  // Resources.
  if (!bundle || !*bundle || name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  const std::filesystem::path resources = std::filesystem::path(bundle) / "Resources";
  // The order decides between files of the same name: with MenuBarIcon.pdf and MenuBarIcon.svg
  // present, the .pdf is returned.
  for (const char* extension : {".png", ".pdf", ".svg", ".tiff", ".icns"}) {
    std::filesystem::path file = resources / (std::string(name) + extension);
    std::error_code error;
    // With the error_code overload, a file whose status cannot be read counts as absent and the
    // search goes on instead of throwing.
    if (std::filesystem::is_regular_file(file, error)) {
      Image image(Kind::bundleResource, std::string(name));
      image.file_ = std::move(file);
      return image;
    }
  }
  return std::nullopt;
}

std::optional<Image> Image::systemSymbol(std::string_view name, std::optional<std::string> accessibilityDescription) {
  NORVO_ASSERT_MAIN_THREAD();
  if (!processObjects().systemSymbols.contains(std::string(name))) return std::nullopt;
  Image image(Kind::systemSymbol, std::string(name));
  image.accessibilityDescription_ = std::move(accessibilityDescription);
  return image;
}

void Image::setSystemSymbolAvailable(std::string_view name, bool available) {
  NORVO_ASSERT_MAIN_THREAD();
  auto& symbols = processObjects().systemSymbols;
  if (available) {
    symbols.insert(std::string(name));
  } else {
    symbols.erase(std::string(name));
  }
}

Image Image::withPaletteColors(std::vector<Color> colors) const {
  Image tinted = *this;
  // The new palette replaces an earlier one, and the original image keeps its own.
  tinted.paletteColors_ = std::move(colors);
  return tinted;
}

// Colours follow the name in palette order, so "circle.fill" with green and gray gives
// "circle.fill green gray".
std::string Image::describe() const {
  std::string text = name_;
  for (Color color : paletteColors_) {
    text += ' ';
    text += colorName(color);
  }
  return text;
}

}  // namespace platform::macos

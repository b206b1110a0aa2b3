#pragma once
// Points, sizes and rectangles in points, and the edges of a rectangle.

namespace platform::macos {

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  Size size;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// minY is the edge away from the top of the screen: a popover shown there hangs below its view.
enum class RectEdge { minX, minY, maxX, maxY };

}  // namespace platform::macos

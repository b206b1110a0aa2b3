#pragma once
// The retained view tree: views with subviews, text fields, buttons, fonts and layout constraints.
// The stand-in lays nothing out; it keeps what the owner set so tests and the console can see it.
//
// Thread safety: main thread only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/macos/appkit/Action.h"
#include "platform/macos/appkit/Geometry.h"
#include "platform/macos/appkit/Image.h"

namespace platform::macos {

class Window;
class LayoutConstraint;

enum class Orientation { horizontal, vertical };
enum class ControlSize { regular, small, mini, large };

// Priorities of layout constraints and of compression resistance: 1000 is required.
using LayoutPriority = float;
inline constexpr LayoutPriority layoutPriorityRequired = 1000;
inline constexpr LayoutPriority layoutPriorityDefaultHigh = 750;

struct Font {
  double pointSize = 13;
  bool bold = false;

  // The system font's size for a control size: 13 points for regular and large, 11 small, 9 mini.
  static double systemFontSize(ControlSize size);
  static Font systemFont(double pointSize) { return Font{pointSize, false}; }
  static Font boldSystemFont(double pointSize) { return Font{pointSize, true}; }
  friend bool operator==(const Font&, const Font&) = default;
};

class View : public std::enable_shared_from_this<View> {
 public:
  static std::shared_ptr<View> create();
  virtual ~View() = default;
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  const std::vector<std::shared_ptr<View>>& subviews() const;
  // Adds `view` on top of the subviews, taking it from its previous superview.
  void addSubview(std::shared_ptr<View> view);
  void removeFromSuperview();
  std::shared_ptr<View> superview() const;
  // The window whose content holds this view, or null.
  std::shared_ptr<Window> window() const;

  Rect bounds() const;
  void setBounds(Rect bounds);
  double alphaValue() const;
  void setAlphaValue(double alpha);
  bool translatesAutoresizingMaskIntoConstraints() const;
  void setTranslatesAutoresizingMaskIntoConstraints(bool translates);
  LayoutPriority contentCompressionResistancePriority(Orientation orientation) const;
  void setContentCompressionResistancePriority(LayoutPriority priority, Orientation orientation);
  // The active constraints held by this view (see LayoutConstraint::activate).
  const std::vector<std::shared_ptr<LayoutConstraint>>& constraints() const;

  // Called on every view of a window's content when the window comes on screen, and when it
  // leaves it. The base does nothing.
  virtual void viewDidAppear() {}
  virtual void viewDidDisappear() {}

 protected:
  View() = default;

 private:
  friend class Window;
  friend class LayoutConstraint;
  void setWindowRecursively(const std::weak_ptr<Window>& window);

  std::vector<std::shared_ptr<View>> subviews_;
  std::weak_ptr<View> superview_;
  std::weak_ptr<Window> window_;
  Rect bounds_;
  double alpha_ = 1.0;
  bool translatesAutoresizingMask_ = true;
  LayoutPriority horizontalCompressionResistance_ = layoutPriorityDefaultHigh;
  LayoutPriority verticalCompressionResistance_ = layoutPriorityDefaultHigh;
  std::vector<std::shared_ptr<LayoutConstraint>> constraints_;
};

// A text field; the application uses it only as a label (not editable, not selectable).
class TextField : public View {
 public:
  // A one-line label.
  static std::shared_ptr<TextField> labelWithString(std::string text);
  // A label that wraps its text onto as many lines as it needs.
  static std::shared_ptr<TextField> wrappingLabelWithString(std::string text);

  const std::string& stringValue() const;
  void setStringValue(std::string text);
  bool isWrapping() const;
  const Font& font() const;
  void setFont(Font font);

 private:
  TextField() = default;
  std::string text_;
  bool wrapping_ = false;
  Font font_;
};

enum class BezelStyle { rounded = 1, regularSquare = 2, inline_ = 15 };

// A push button (also the status bar item's button, which shows an image).
class Button : public View, public ActionControl {
 public:
  // A push button with the rounded bezel, sending `selector` to `target` when pressed.
  static std::shared_ptr<Button> create(std::string title, std::weak_ptr<ActionTarget> target = {},
                                        std::string selector = {});

  const std::optional<Image>& image() const;
  void setImage(std::optional<Image> image);
  BezelStyle bezelStyle() const;
  void setBezelStyle(BezelStyle style);

  // Presses the button: sends its action when it is enabled. Returns whether a target took it.
  bool performClick();

 private:
  Button() = default;
  std::optional<Image> image_;
  BezelStyle bezelStyle_ = BezelStyle::rounded;
};

}  // namespace platform::macos

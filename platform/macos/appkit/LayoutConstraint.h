#pragma once
// A layout constraint between two views' attributes: first.attribute = second.attribute + constant.
// Kept for inspection; the stand-in solves nothing.
//
// Thread safety: main thread only.

#include <memory>
#include <vector>

#include "platform/macos/appkit/View.h"

namespace platform::macos {

enum class LayoutAttribute { top, bottom, leading, trailing, width, height, centerX, centerY };
enum class LayoutRelation { lessThanOrEqual, equal, greaterThanOrEqual };

class LayoutConstraint {
 public:
  // A new, inactive constraint `first.firstAttribute relation second.secondAttribute + constant`.
  static std::shared_ptr<LayoutConstraint> make(const std::shared_ptr<View>& first, LayoutAttribute firstAttribute,
                                                LayoutRelation relation, const std::shared_ptr<View>& second,
                                                LayoutAttribute secondAttribute, double constant = 0);
  // `first.firstAttribute == second.secondAttribute + constant`, the usual anchor form.
  static std::shared_ptr<LayoutConstraint> equal(const std::shared_ptr<View>& first, LayoutAttribute firstAttribute,
                                                 const std::shared_ptr<View>& second, LayoutAttribute secondAttribute,
                                                 double constant = 0);

  // Activates the constraints together: each is held by the nearest common ancestor of its two
  // views. Both views must already share an ancestor.
  static void activate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints);

  std::shared_ptr<View> firstItem() const { return first_.lock(); }
  LayoutAttribute firstAttribute() const { return firstAttribute_; }
  LayoutRelation relation() const { return relation_; }
  std::shared_ptr<View> secondItem() const { return second_.lock(); }
  LayoutAttribute secondAttribute() const { return secondAttribute_; }
  double constant() const { return constant_; }
  LayoutPriority priority() const { return priority_; }
  bool isActive() const { return active_; }

 private:
  LayoutConstraint() = default;

  std::weak_ptr<View> first_;  // weak: views hold their constraints
  LayoutAttribute firstAttribute_ = LayoutAttribute::top;
  LayoutRelation relation_ = LayoutRelation::equal;
  std::weak_ptr<View> second_;
  LayoutAttribute secondAttribute_ = LayoutAttribute::top;
  double constant_ = 0;
  LayoutPriority priority_ = layoutPriorityRequired;
  bool active_ = false;
};

}  // namespace platform::macos

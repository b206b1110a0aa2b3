/*
 * Builds constraints between two views and, on activation, hands each to the view that will hold
 * it. A constraint starts inactive and refers to its views weakly; activate() locks both, walks
 * their superview chains to a shared view and puts the constraint in that view's list. The views
 * therefore have to be in one tree before activation, while make() and equal() can run earlier.
 */
#include "platform/macos/appkit/LayoutConstraint.h"

#include "platform/macos/appkit/MainThread.h"

namespace platform::macos {
namespace {

// The nearest view that is `a`, `b` or an ancestor of both; null when they share none.
std::shared_ptr<View> nearestCommonAncestor(const std::shared_ptr<View>& a, const std::shared_ptr<View>& b) {
  // The walk goes outward from `a`, so the first match is the closest. With `a` a button inside a
  // row inside a panel and `b` a label in that panel, the candidates are button, row, panel, and
  // panel is returned. A null `a` or `b` gives null.
  for (std::shared_ptr<View> candidate = a; candidate; candidate = candidate->superview()) {
    for (std::shared_ptr<View> other = b; other; other = other->superview()) {
      if (other == candidate) return candidate;
    }
  }
  return nullptr;
}

}  // namespace

std::shared_ptr<LayoutConstraint> LayoutConstraint::make(const std::shared_ptr<View>& first,
                                                         LayoutAttribute firstAttribute, LayoutRelation relation,
                                                         const std::shared_ptr<View>& second,
                                                         LayoutAttribute secondAttribute, double constant) {
  NORVO_ASSERT_MAIN_THREAD();
  // The constructor is private, which std::make_shared could not reach. The priority keeps its
  // default, layoutPriorityRequired.
  std::shared_ptr<LayoutConstraint> constraint(new LayoutConstraint());
  constraint->first_ = first;
  constraint->firstAttribute_ = firstAttribute;
  constraint->relation_ = relation;
  constraint->second_ = second;
  constraint->secondAttribute_ = secondAttribute;
  constraint->constant_ = constant;
  return constraint;
}

std::shared_ptr<LayoutConstraint> LayoutConstraint::equal(const std::shared_ptr<View>& first,
                                                          LayoutAttribute firstAttribute,
                                                          const std::shared_ptr<View>& second,
                                                          LayoutAttribute secondAttribute, double constant) {
  return make(first, firstAttribute, LayoutRelation::equal, second, secondAttribute, constant);
}

void LayoutConstraint::activate(const std::vector<std::shared_ptr<LayoutConstraint>>& constraints) {
  NORVO_ASSERT_MAIN_THREAD();
  for (const auto& constraint : constraints) {
    // Skipping active constraints keeps a repeated entry, or a second call, from listing the same
    // constraint twice.
    if (constraint->active_) continue;
    const std::shared_ptr<View> holder = nearestCommonAncestor(constraint->firstItem(), constraint->secondItem());
    assert(holder && "constrained views must share an ancestor");
    if (!holder) continue;
    holder->constraints_.push_back(constraint);
    constraint->active_ = true;
  }
}

}  // namespace platform::macos

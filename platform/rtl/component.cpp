/*
 * Keeps the ownership tree and the watch links between components. A watch is stored in both
 * components' lists, so whichever dies first tells the other, and one removal ends it for both. A
 * dying component first notifies its watchers, then deletes its children, then leaves its owner.
 */
#include "platform/rtl/component.h"

#include <algorithm>

namespace rtl {
namespace {

void Erase(std::vector<Component*>& list, Component* c) {
  list.erase(std::remove(list.begin(), list.end(), c), list.end());
}

}  // namespace

Component::Component(Component* owner) {
  if (owner) owner->Insert(this);
}

Component::~Component() {
  // Tell everyone who watches this component, then leave the owner's list.
  const auto watchers = free_notifies_;
  // Looping over the copy stays valid even if a handler changes this list.
  free_notifies_.clear();
  for (Component* w : watchers) {
    Erase(w->free_notifies_, this);
    w->Notification(this, Operation::Remove);
  }
  DestroyComponents();
  if (owner_) owner_->Remove(this);
}

void Component::DestroyComponents() noexcept {
  while (!components_.empty()) {
    Component* last = components_.back();
    // Once removed, the child has no owner, so its destructor does not call back into this list.
    Remove(last);
    delete last;
  }
}

void Component::FreeNotification(Component* other) {
  if (!other || other == this) return;
  if (std::find(other->free_notifies_.begin(), other->free_notifies_.end(), this) ==
      other->free_notifies_.end()) {
    other->free_notifies_.push_back(this);
    free_notifies_.push_back(other);
  }
}

void Component::RemoveFreeNotification(Component* other) {
  if (!other) return;
  Erase(other->free_notifies_, this);
  Erase(free_notifies_, other);
}

void Component::Insert(Component* child) {
  components_.push_back(child);
  child->owner_ = this;
  // Runs inside the child's base constructor, so the child is not yet its derived type.
  Notification(child, Operation::Insert);
}

void Component::Remove(Component* child) noexcept {
  Erase(components_, child);
  child->owner_ = nullptr;
  Notification(child, Operation::Remove);
}

}  // namespace rtl

#pragma once
// Ownership by component: an owner frees what it owns, last created first; a
// component freed by its user leaves its owner's list first.
#include <vector>

namespace rtl {

enum class Operation { Insert, Remove };

class Component {
 public:
  explicit Component(Component* owner);
  virtual ~Component();
  Component(const Component&) = delete;
  Component& operator=(const Component&) = delete;

  Component* Owner() const noexcept { return owner_; }
  const std::vector<Component*>& Components() const noexcept { return components_; }

  // Asks to be told (Notification with Remove) when `other` is destroyed.
  void FreeNotification(Component* other);
  void RemoveFreeNotification(Component* other);

 protected:
  virtual void Notification(Component* /*component*/, Operation /*operation*/) {}
  // Frees the owned components now, last created first (the destructor does
  // it too; a derived class may need them gone before its own members).
  void DestroyComponents() noexcept;

 private:
  void Insert(Component* child);
  void Remove(Component* child) noexcept;

  Component* owner_ = nullptr;
  std::vector<Component*> components_;
  std::vector<Component*> free_notifies_;
};

}  // namespace rtl

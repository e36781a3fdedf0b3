#include "platform/rtl/component.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace rtl {
namespace {

// Names are looked up by address only: a notification may name a component
// that is half destroyed, which must not be touched.
struct Journal {
  std::map<const Component*, std::string> names;
  std::vector<std::string> lines;
  // An insertion is told while the new component's own constructor has not run yet.
  std::vector<std::pair<std::string, const Component*>> inserts;
  std::string NameOf(const Component* c) const {
    const auto it = names.find(c);
    return it == names.end() ? "?" : it->second;
  }
};

class Probe : public Component {
 public:
  Probe(Component* owner, std::string name, Journal& journal, bool free_owned_first = false)
      : Component(owner),
        name_(std::move(name)),
        journal_(journal),
        free_owned_first_(free_owned_first) {
    journal_.names[this] = name_;
  }
  ~Probe() override {
    journal_.lines.push_back("free " + name_);
    if (on_free) on_free();
    // As a form does: its own Notification still runs for each removal.
    if (free_owned_first_) DestroyComponents();
  }
  void Watch(Component* other) { FreeNotification(other); }
  void Unwatch(Component* other) { RemoveFreeNotification(other); }
  std::function<void()> on_free;

 protected:
  void Notification(Component* c, Operation op) override {
    if (op == Operation::Insert)
      journal_.inserts.emplace_back(name_, c);
    else
      journal_.lines.push_back(name_ + " -" + journal_.NameOf(c));
  }

 private:
  std::string name_;
  Journal& journal_;
  bool free_owned_first_;
};

using Lines = std::vector<std::string>;

TEST(Component, OwnerFreesWhatItOwnsLastCreatedFirst) {
  Journal j;
  auto* root = new Probe(nullptr, "root", j);
  auto* a = new Probe(root, "a", j);
  auto* b = new Probe(root, "b", j);
  auto* a1 = new Probe(a, "a1", j);
  auto* c = new Probe(root, "c", j);
  EXPECT_EQ(root->Components(), (std::vector<Component*>{a, b, c}));
  EXPECT_EQ(a1->Owner(), a);
  EXPECT_EQ(root->Owner(), nullptr);
  using Insert = std::pair<std::string, const Component*>;
  EXPECT_EQ(j.inserts, (std::vector<Insert>{{"root", a}, {"root", b}, {"a", a1}, {"root", c}}));
  delete root;
  EXPECT_EQ(j.lines, (Lines{"free root", "free c", "free b", "free a", "free a1"}));
}

TEST(Component, OwnerThatFreesItsComponentsFirstIsToldOfEach) {
  Journal j;
  auto* root = new Probe(nullptr, "root", j, true);
  new Probe(root, "a", j);
  new Probe(root, "b", j);
  j.lines.clear();
  delete root;
  EXPECT_EQ(j.lines, (Lines{"free root", "root -b", "free b", "root -a", "free a"}));
}

TEST(Component, ComponentFreedByItsUserLeavesItsOwnersList) {
  Journal j;
  auto* root = new Probe(nullptr, "root", j);
  auto* a = new Probe(root, "a", j);
  auto* b = new Probe(root, "b", j);
  auto* c = new Probe(root, "c", j);
  j.lines.clear();
  delete b;
  EXPECT_EQ(j.lines, (Lines{"free b", "root -b"}));
  EXPECT_EQ(root->Components(), (std::vector<Component*>{a, c}));
  j.lines.clear();
  delete root;  // frees c and a once each; b is not freed again
  EXPECT_EQ(j.lines, (Lines{"free root", "free c", "free a"}));
}

// A component whose destructor frees a sibling, while the owner works through its list.
TEST(Component, SiblingFreedDuringItsOwnersDestruction) {
  Journal j;
  auto* root = new Probe(nullptr, "root", j);
  auto* a = new Probe(root, "a", j);
  new Probe(root, "b", j);
  auto* c = new Probe(root, "c", j);
  c->on_free = [a] { delete a; };
  j.lines.clear();
  delete root;
  EXPECT_EQ(j.lines, (Lines{"free root", "free c", "free a", "free b"}));
}

TEST(Component, BothSidesOfAFreeNotificationAreToldAndForget) {
  Journal j;
  auto* watcher = new Probe(nullptr, "watcher", j);
  auto* watched = new Probe(nullptr, "watched", j);
  watcher->Watch(watched);
  watcher->Watch(watched);  // once is enough
  delete watched;
  EXPECT_EQ(j.lines, (Lines{"free watched", "watcher -watched"}));
  delete watcher;  // holds no stale pointer to the freed one

  j.lines.clear();
  watcher = new Probe(nullptr, "watcher", j);
  watched = new Probe(nullptr, "watched", j);
  watcher->Watch(watched);
  delete watcher;
  EXPECT_EQ(j.lines, (Lines{"free watcher", "watched -watcher"}));
  delete watched;

  j.lines.clear();
  watcher = new Probe(nullptr, "watcher", j);
  watched = new Probe(nullptr, "watched", j);
  watcher->Watch(watched);
  watcher->Unwatch(watched);
  delete watcher;
  delete watched;
  EXPECT_EQ(j.lines, (Lines{"free watcher", "free watched"}));
}

// As a client watches the transport its form also owns: either may go first.
TEST(Component, WatcherAndWatchedUnderOneOwner) {
  for (const bool watcher_first : {true, false}) {
    SCOPED_TRACE(watcher_first ? "watcher created first" : "watched created first");
    Journal j;
    auto* form = new Probe(nullptr, "form", j);
    Probe* watcher = nullptr;
    Probe* watched = nullptr;
    if (watcher_first) {
      watcher = new Probe(form, "watcher", j);
      watched = new Probe(form, "watched", j);
    } else {
      watched = new Probe(form, "watched", j);
      watcher = new Probe(form, "watcher", j);
    }
    watcher->Watch(watched);
    j.lines.clear();
    delete form;
    if (watcher_first) {
      EXPECT_EQ(j.lines, (Lines{"free form", "free watched", "watcher -watched", "free watcher"}));
    } else {
      EXPECT_EQ(j.lines, (Lines{"free form", "free watcher", "watched -watcher", "free watched"}));
    }
  }
}

// An owned component that watches its owner hears of the owner's end while
// it is still whole, and is freed after.
TEST(Component, ComponentWatchingItsOwner) {
  Journal j;
  auto* owner = new Probe(nullptr, "owner", j);
  auto* child = new Probe(owner, "child", j);
  child->Watch(owner);
  j.lines.clear();
  delete owner;
  EXPECT_EQ(j.lines, (Lines{"free owner", "child -owner", "free child"}));
}

}  // namespace
}  // namespace rtl

// The mirror's rules for when a remembered window still holds.
#include "a11y/hint_mirror.h"

#include <gtest/gtest.h>

namespace tarvik {
namespace {

Window window(std::int64_t id, std::string title = "Doc") {
  Window w;
  w.id = id;
  w.pid = 100 + id;
  w.title = std::move(title);
  w.app_id = "app";
  w.area = {0, 0, 640, 480};
  w.container = {0, 0, 640, 480};
  return w;
}

MirrorPart part(const Window& w, std::string application) {
  FoundElement element;
  element.extents = {10, 10, 40, 20};
  element.name = "OK";
  element.relative = true;  // resolved before storing: must not be resolved again
  element.path = "/ok";
  return MirrorPart{w, std::move(application), {element}, {0, 0}};
}

TEST(HintMirror, APartHoldsOnlyForTheSameWindowAsShownThen) {
  struct Case {
    std::string what;
    void (*change)(Window&);
    bool holds;
  };
  const Case cases[] = {
      {"unchanged", [](Window&) {}, true},
      {"focus alone", [](Window& w) { w.focused = true; }, true},
      {"moved", [](Window& w) { w.area.x += 1; }, false},
      {"resized", [](Window& w) { w.area.height -= 1; }, false},
      {"container resized", [](Window& w) { w.container.width += 2; }, false},
      {"title changed (a browser's new page)", [](Window& w) { w.title = "Other"; }, false},
      {"made floating", [](Window& w) { w.floating = true; }, false},
      {"another process", [](Window& w) { w.pid += 1; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HintMirror mirror;
    mirror.store(part(window(1), ":1.5"));
    Window now = window(1);
    c.change(now);
    const MirrorPart* found = mirror.find(now);
    EXPECT_EQ(found != nullptr, c.holds);
    if (found) {
      EXPECT_FALSE(found->elements.at(0).relative);
    }
  }
}

TEST(HintMirror, AnEventDropsEveryPartOfItsApplicationOnly) {
  HintMirror mirror;
  mirror.store(part(window(1), ":1.5"));
  mirror.store(part(window(2), ":1.5"));
  mirror.store(part(window(3), ":1.9"));
  EXPECT_EQ(mirror.forget(":1.7"), 0u);
  // An event about one object reaches only the parts that hold it.
  EXPECT_EQ(mirror.forget(":1.5", "/hidden/menu/item"), 0u);
  EXPECT_EQ(mirror.applications(), (std::vector<std::string>{":1.5", ":1.9"}));
  EXPECT_EQ(mirror.forget(":1.5"), 2u);
  EXPECT_FALSE(mirror.holds(":1.5"));
  EXPECT_TRUE(mirror.holds(":1.9"));
  EXPECT_EQ(mirror.find(window(1)), nullptr);
  EXPECT_EQ(mirror.find(window(2)), nullptr);
  ASSERT_NE(mirror.find(window(3)), nullptr);
  // Storing again replaces the window's part instead of adding one.
  mirror.store(part(window(3, "Doc"), ":1.9"));
  EXPECT_EQ(mirror.size(), 1u);
  EXPECT_EQ(mirror.forget(":1.9", "/ok"), 1u);
}

TEST(HintMirror, FocusEventsDoNotCountAsChanges) {
  using enum EventReach;
  struct Case {
    const char* member;
    const char* detail;
    EventReach reach;
  };
  const Case cases[] = {
      {"Activate", "", None},
      {"Deactivate", "", None},
      {"deactivate", "", None},  // GTK 4's spelling
      {"StateChanged", "iconified", None},
      {"StateChanged", "focused", None},
      {"StateChanged", "active", None},
      {"StateChanged", "armed", None},
      {"StateChanged", "sensitive", Object},
      {"StateChanged", "enabled", Object},
      {"StateChanged", "showing", Application},
      {"StateChanged", "visible", Application},
      {"StateChanged", "expanded", Application},
      {"ChildrenChanged", "add", Application},
      {"BoundsChanged", "", Object},
      {"Resize", "", Application},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(event_reach(c.member, c.detail), c.reach) << c.member << " " << c.detail;
  }
}

TEST(HintMirror, ABoundsEventThatRepeatsTheLastOneMovesNothing) {
  HintMirror mirror;
  const Extents at{0, 0, 40, 26};
  EXPECT_TRUE(mirror.bounds_moved(":1.2", "/file", at));   // nothing known yet
  EXPECT_FALSE(mirror.bounds_moved(":1.2", "/file", at));  // the same again
  EXPECT_TRUE(mirror.bounds_moved(":1.3", "/file", at));   // another application's object
  EXPECT_TRUE(mirror.bounds_moved(":1.2", "/edit", at));
  EXPECT_TRUE(mirror.bounds_moved(":1.2", "/file", {0, 2, 40, 26}));
  EXPECT_FALSE(mirror.bounds_moved(":1.2", "/file", {0, 2, 40, 26}));
  // An animation cannot grow it without bound.
  for (int i = 0; i < 10000; ++i) mirror.bounds_moved(":1.9", std::to_string(i), at);
  EXPECT_LT(mirror.bytes(), HintMirror::bounds_capacity * 200);
}

TEST(HintMirror, ClosedWindowsDoNotAccumulate) {
  HintMirror mirror;
  for (std::int64_t id = 1; id <= 100; ++id) mirror.store(part(window(id), ":1.5"));
  EXPECT_EQ(mirror.size(), HintMirror::capacity);
  // The newest stay, the oldest went.
  EXPECT_NE(mirror.find(window(100)), nullptr);
  EXPECT_EQ(mirror.find(window(1)), nullptr);
  EXPECT_GT(mirror.bytes(), HintMirror::capacity * sizeof(MirrorPart));
}

}  // namespace
}  // namespace tarvik

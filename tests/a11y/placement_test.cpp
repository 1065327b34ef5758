#include "a11y/placement.h"

#include <gtest/gtest.h>

#include <vector>

#include "a11y/roles.h"

namespace tarvik {
namespace {

TEST(WindowOrigin, PlacesWindowCoordinatesWithAndWithoutDecorationMargins) {
  struct Case {
    const char* name;
    LayoutRect area;
    Extents frame;
    std::vector<Extents> children;
    LayoutPoint expected;
  };
  const Case cases[] = {
      {"frame the size of the area", {640, 0, 640, 720}, {0, 0, 640, 720}, {}, {640, 0}},
      {"within the two pixels of rounding", {10, 20, 600, 400}, {0, 0, 602, 401}, {}, {10, 20}},
      {"frame reported at an offset", {10, 20, 600, 400}, {5, 7, 600, 400}, {}, {5, 13}},
      // GTK 3 with client-side decorations, floating: 26 pixels of shadow left and right,
      // 23 above and 29 below; the title bar starts where the window does.
      {"shadow margins from the children", {340, 159, 600, 400}, {0, 0, 652, 452},
       {{26, 23, 600, 47}, {26, 70, 600, 353}}, {314, 136}},
      {"shadow margins taken as even without children", {340, 159, 600, 400},
       {0, 0, 652, 452}, {}, {314, 133}},
      {"a child outside the margins is not believed", {340, 159, 600, 400}, {0, 0, 652, 452},
       {{-40, 500, 10, 10}}, {314, 133}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(window_origin(c.area, c.frame, c.children), c.expected);
  }
}

HintTarget target(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                  const char* name = "") {
  return {Rect{x, y, w, h}, "push button", name};
}

TEST(PlaceElements, ShiftsClipsAndDropsWhatCannotBeClicked) {
  struct Case {
    const char* name;
    FoundElement element;
    std::vector<LayoutRect> above;
    std::vector<HintTarget> expected;
  };
  // The window's area is 600x400 at (1300, 100) in the layout; the output is 1280x720 at
  // (1280, 0); the window coordinates start at (1290, 90).
  const LayoutPoint origin{1290, 90};
  const LayoutRect area{1300, 100, 600, 400};
  const LayoutRect output{1280, 0, 1280, 720};
  const auto button = [](Extents e, std::optional<LayoutRect> clip = std::nullopt) {
    return FoundElement{e, atspi::PushButton, "OK", clip};
  };
  const Case cases[] = {
      {"inside everything", button({20, 30, 50, 20}), {}, {{{30, 120, 50, 20}, "push button", "OK"}}},
      {"clipped by the window's area", button({0, 0, 50, 20}), {}, {{{20, 100, 40, 10}, "push button", "OK"}}},
      {"outside the window (scrolled away)", button({20, 600, 50, 20}), {}, {}},
      {"clipped by its scrolled container", button({20, 300, 50, 40}, LayoutRect{0, 200, 600, 120}),
       {}, {{{30, 390, 50, 20}, "push button", "OK"}}},
      {"under the scrolled container's edge, a sliver left", button({20, 318, 50, 40},
                                                                     LayoutRect{0, 200, 600, 120}),
       {}, {}},
      {"centre under a window above", button({20, 30, 50, 20}), {{1300, 100, 100, 100}}, {}},
      {"a window above that misses the centre", button({20, 30, 50, 20}), {{1300, 100, 20, 100}},
       {{{30, 120, 50, 20}, "push button", "OK"}}},
      {"empty extents", button({20, 30, 0, 20}), {}, {}},
      {"negative extents", button({20, 30, -5, 20}), {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FoundElement elements[] = {c.element};
    EXPECT_EQ(place_elements(elements, origin, area, output, c.above), c.expected);
  }
}

TEST(PlaceElements, ClipsToTheOutputOfAWindowAcrossTwo) {
  const FoundElement elements[] = {{{0, 0, 100, 30}, atspi::CheckBox, "x", {}},
                                   {{300, 10, 40, 30}, atspi::Link, "y", {}}};
  // The window straddles the left output's right edge at x = 1280.
  const auto placed = place_elements(elements, {1220, 50}, {1220, 50, 200, 100},
                                     {0, 0, 1280, 720}, {});
  const std::vector<HintTarget> expected = {{{1220, 50, 60, 30}, "check box", "x"}};
  EXPECT_EQ(placed, expected);
}

TEST(DropDuplicates, KeepsOneOfNestedControlsAtTheSamePlace) {
  struct Case {
    const char* name;
    std::vector<HintTarget> in;
    std::vector<HintTarget> expected;
  };
  const Case cases[] = {
      {"combo box and its button, same rectangle",
       {target(10, 10, 100, 30, "combo"), target(10, 10, 100, 30, "button")},
       {target(10, 10, 100, 30, "combo")}},
      {"a button inside, a few pixels smaller",
       {target(10, 10, 100, 30, "outer"), target(13, 12, 94, 26, "inner")},
       {target(10, 10, 100, 30, "outer")}},
      {"a check box at the left of its row is another place",
       {target(0, 0, 300, 30, "row"), target(4, 4, 20, 20, "check")},
       {target(0, 0, 300, 30, "row"), target(4, 4, 20, 20, "check")}},
      {"neighbours side by side",
       {target(0, 0, 50, 30, "a"), target(50, 0, 50, 30, "b")},
       {target(0, 0, 50, 30, "a"), target(50, 0, 50, 30, "b")}},
      {"overlapping but not nested, centres close",
       {target(0, 0, 50, 30, "a"), target(3, 3, 50, 30, "b")},
       {target(0, 0, 50, 30, "a"), target(3, 3, 50, 30, "b")}},
      // Firefox: its hidden title-bar Close, clipped to a sliver, then the tab bar's.
      {"the same control twice, the sliver first: the larger stays",
       {target(1240, 0, 40, 12, "Close"), target(1240, 0, 40, 44, "Close")},
       {target(1240, 0, 40, 44, "Close")}},
      {"the same control twice, the larger first",
       {target(1240, 0, 40, 44, "Close"), target(1240, 0, 40, 12, "Close")},
       {target(1240, 0, 40, 44, "Close")}},
      {"another name inside is another control",
       {target(0, 0, 300, 40, "Row"), target(0, 0, 300, 12, "Close")},
       {target(0, 0, 300, 40, "Row"), target(0, 0, 300, 12, "Close")}},
      {"unnamed controls nested are told apart",
       {target(0, 0, 300, 40, ""), target(0, 0, 300, 12, "")},
       {target(0, 0, 300, 40, ""), target(0, 0, 300, 12, "")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(drop_duplicates(c.in), c.expected);
  }
}

TEST(DropDuplicates, SaysWhereEachKeptTargetCameFrom) {
  std::vector<std::size_t> kept;
  drop_duplicates({target(0, 0, 50, 30, "a"), target(1, 1, 48, 28, "inside a"),
                   target(60, 0, 50, 12, "b"), target(60, 0, 50, 30, "b")},
                  4, &kept);
  EXPECT_EQ(kept, (std::vector<std::size_t>{0, 3}));
}

// LibreOffice with its GTK plugin: the window is 1280x720, GTK's menu bar takes its top 26
// pixels and the root pane below it (1280x694) says it is at 0,0.
TEST(RootPanes, ElementsRelativeToAPaneMoveToWhereItsHolderIs) {
  const Extents pane{0, 0, 1280, 694};
  struct Case {
    const char* name;
    std::optional<Extents> holder;
    FoundElement element;
    std::optional<Extents> expected;  // nothing: left out
  };
  const auto element = [](Extents e, bool relative) {
    FoundElement found{e, atspi::PushButton, "New", std::nullopt};
    found.relative = relative;
    return found;
  };
  const Case cases[] = {
      {"a toolbar button moves below the menu bar", Extents{0, 26, 1280, 694},
       element({4, 2, 44, 35}, true), Extents{4, 28, 44, 35}},
      {"the toolkit's own widget stays", Extents{0, 26, 1280, 694},
       element({1234, 108, 36, 34}, false), Extents{1234, 108, 36, 34}},
      {"a holder within two pixels of the size", Extents{0, 25, 1281, 696},
       element({4, 2, 44, 35}, true), Extents{4, 27, 44, 35}},
      {"a holder of another size is no witness", Extents{0, 26, 1280, 300},
       element({4, 2, 44, 35}, true), std::nullopt},
      {"no holder found", std::nullopt, element({4, 2, 44, 35}, true), std::nullopt},
      {"outside every pane", Extents{0, 26, 1280, 694}, element({4, 700, 44, 35}, true),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RootPane panes[] = {locate_root_pane(pane, c.holder)};
    std::vector<FoundElement> elements{c.element};
    const auto unplaced = place_relative(elements, panes);
    if (c.expected) {
      ASSERT_EQ(elements.size(), 1u);
      EXPECT_TRUE(unplaced.empty());
      EXPECT_EQ(elements[0].extents, *c.expected);
      EXPECT_FALSE(elements[0].relative);
    } else {
      EXPECT_TRUE(elements.empty());
      ASSERT_EQ(unplaced.size(), 1u);
      EXPECT_EQ(unplaced[0].extents, c.element.extents);
    }
  }
}

}  // namespace
}  // namespace tarvik

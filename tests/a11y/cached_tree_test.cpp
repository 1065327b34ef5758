#include "a11y/cached_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvik {
namespace {

using namespace atspi;

const StateSet shown = StateSet{}.with(Visible).with(Sensitive);

CachedItem item(const char* path, const char* parent, std::int32_t index, std::uint32_t role,
                StateSet states = shown, std::int32_t child_count = 0) {
  return {{":1.5", path}, {":1.5", parent}, index, child_count, role, states, path};
}

std::vector<std::string> names(const CachedChoice& choice) {
  std::vector<std::string> out;
  for (const auto& e : choice.elements) out.push_back(e.name);
  return out;
}

TEST(CachedTree, ChoosesWhatAWalkOfTheSameTreeLabels) {
  // A window with a header bar, a scrolled list inside a viewport, a hidden box, a button
  // whose own parts are not controls, and another window of the same application.
  const std::vector<CachedItem> items{
      item("/win", "/root", 0, Frame),
      item("/other", "/root", 1, Frame),
      item("/other/ok", "/other", 0, PushButton),
      item("/win/box", "/win", 1, Filler),
      item("/win/header", "/win", 0, Panel),
      item("/win/header/close", "/win/header", 0, PushButton),
      item("/win/header/close/icon", "/win/header/close", 0, ToggleButton),
      item("/win/scroll", "/win/box", 0, ScrollPane),
      item("/win/scroll/view", "/win/scroll", 0, Viewport),
      item("/win/scroll/view/row1", "/win/scroll/view", 0, ListItem),
      item("/win/scroll/view/row2", "/win/scroll/view", 1, ListItem),
      item("/win/hidden", "/win/box", 1, Filler, StateSet{}.with(Sensitive)),
      item("/win/hidden/button", "/win/hidden", 0, PushButton),
      item("/win/box/off", "/win/box", 2, PushButton, StateSet{}.with(Visible)),
  };
  const CachedChoice choice = choose_from_cache(items, {":1.5", "/win"}, 100, 40);
  EXPECT_TRUE(choice.found_root);
  EXPECT_FALSE(choice.truncated);
  EXPECT_EQ(names(choice), (std::vector<std::string>{"/win/header/close", "/win/scroll/view/row1",
                                                     "/win/scroll/view/row2"}));
  ASSERT_EQ(choice.containers.size(), 2u);
  EXPECT_EQ(choice.containers[0].path, "/win/scroll");
  EXPECT_EQ(choice.containers[1].path, "/win/scroll/view");
  EXPECT_TRUE(choice.elements[0].clips.empty());
  EXPECT_EQ(choice.elements[1].clips, (std::vector<std::size_t>{0, 1}));
}

TEST(CachedTree, NonsenseCostsABoundedWalk) {
  struct Case {
    const char* name;
    std::vector<CachedItem> items;
    std::size_t nodes;
    std::size_t depth;
    bool found_root;
    bool truncated;
    std::size_t elements;
  };
  std::vector<CachedItem> wide{item("/win", "/root", 0, Frame)};
  for (int i = 0; i < 5000; ++i) wide.push_back(item("/b", "/win", i, PushButton));
  std::vector<CachedItem> deep{item("/win", "/root", 0, Frame)};
  std::vector<std::string> paths{"/win"};
  for (int i = 0; i < 100; ++i) paths.push_back("/n" + std::to_string(i));
  for (int i = 1; i <= 100; ++i) {
    deep.push_back({{":1.5", paths[i]}, {":1.5", paths[i - 1]}, 0, 0, PushButtonMenu, shown, "n"});
  }
  const Case cases[] = {
      {"no such window", {item("/x", "/root", 0, Frame)}, 100, 40, false, false, 0},
      {"a cycle of parents is met once",
       {item("/win", "/b", 0, Frame), item("/a", "/win", 0, Panel), item("/b", "/a", 0, Panel),
        item("/c", "/b", 0, PushButton)},
       100, 40, true, false, 1},
      // Five thousand children of one path: the same element, met once.
      {"one element listed many times", wide, 100, 40, true, false, 1},
      {"more nodes than the walk takes", deep, 10, 400, true, true, 9},
      {"deeper than the walk goes", deep, 1000, 5, true, false, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CachedChoice choice = choose_from_cache(c.items, {":1.5", "/win"}, c.nodes, c.depth);
    EXPECT_EQ(choice.found_root, c.found_root);
    EXPECT_EQ(choice.truncated, c.truncated);
    EXPECT_EQ(choice.elements.size(), c.elements);
  }
}

TEST(CachedTree, NodesWithChildrenMissingFromTheCacheAreLeftToTheWalk) {
  // GTK 4 lists only what someone asked about: the box says it has three children, the cache
  // holds one; the scrolled list says two and holds both.
  const std::vector<CachedItem> items{
      item("/win", "/root", 0, Frame, shown, 2),
      item("/win/box", "/win", 0, Filler, shown, 3),
      item("/win/box/one", "/win/box", 0, PushButton),
      item("/win/scroll", "/win", 1, ScrollPane, shown, 1),
      item("/win/scroll/list", "/win/scroll", 0, List, shown, 3),
      item("/win/scroll/list/a", "/win/scroll/list", 0, ListItem),
      item("/win/scroll/list/b", "/win/scroll/list", 1, ListItem),
  };
  const CachedChoice choice = choose_from_cache(items, {":1.5", "/win"}, 100, 40);
  // Below a node left to the walk, nothing is taken from the cache: the walk will meet it.
  EXPECT_TRUE(names(choice).empty());
  ASSERT_EQ(choice.frontier.size(), 2u);
  EXPECT_EQ(choice.frontier[0].ref.path, "/win/box");
  EXPECT_EQ(choice.frontier[0].depth, 1u);
  EXPECT_TRUE(choice.frontier[0].clips.empty());
  EXPECT_EQ(choice.frontier[1].ref.path, "/win/scroll/list");
  EXPECT_EQ(choice.frontier[1].depth, 2u);
  EXPECT_EQ(choice.frontier[1].clips, std::vector<std::size_t>{0});
}

}  // namespace
}  // namespace tarvik

#include "sway/windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sway/replies.h"

namespace tarvik {
namespace {

// A view node: `extra` adds or overrides fields (JSON members with a trailing comma).
std::string view(int id, const std::string& extra, int x = 0, int y = 0, int width = 100,
                 int height = 50) {
  return R"({"id":)" + std::to_string(id) + R"(,"type":"con","shell":"xdg_shell",)" + extra +
         R"("rect":{"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) +
         R"(,"width":)" + std::to_string(width) + R"(,"height":)" + std::to_string(height) +
         R"(},"window_rect":{"x":2,"y":20,"width":)" + std::to_string(width - 4) +
         R"(,"height":)" + std::to_string(height - 22) + "}}";
}

std::string workspace(int id, const std::string& nodes, const std::string& floating = "") {
  return R"({"id":)" + std::to_string(id) +
         R"(,"type":"workspace","rect":{"x":0,"y":0,"width":1,"height":1},"nodes":[)" + nodes +
         R"(],"floating_nodes":[)" + floating + "]}";
}

std::string output(const std::string& name, const std::string& workspaces) {
  return R"({"id":9,"type":"output","name":")" + name +
         R"(","rect":{"x":0,"y":0,"width":1,"height":1},"nodes":[)" + workspaces + "]}";
}

std::string root(const std::string& outputs) {
  return R"({"id":1,"type":"root","rect":{"x":0,"y":0,"width":1,"height":1},"nodes":[)" +
         outputs + "]}";
}

std::vector<std::int64_t> ids(const std::vector<Window>& windows) {
  std::vector<std::int64_t> out;
  for (const auto& w : windows) out.push_back(w.id);
  return out;
}

TEST(VisibleWindows, TakesTheShownViewsOfOneOutputTiledBeforeFloating) {
  struct Case {
    const char* name;
    std::string tree;
    std::vector<std::int64_t> expected;
  };
  const std::string shown = R"("visible":true,)";
  const Case cases[] = {
      {"tiled and floating on the visible workspace",
       root(output("DP-1", workspace(3, view(20, shown), view(21, shown)) + "," +
                               workspace(4, view(22, R"("visible":false,)")))),
       {20, 21}},
      {"floating listed before tiled in the document still comes last",
       root(output("DP-1", R"({"id":3,"type":"workspace","rect":{"x":0,"y":0,"width":1,"height":1},)"
                           R"("floating_nodes":[)" + view(31, shown) + R"(],"nodes":[)" +
                           view(30, shown) + "]}")),
       {30, 31}},
      {"nested split containers in document order",
       root(output("DP-1", workspace(3, R"({"id":5,"type":"con","rect":{"x":0,"y":0,"width":1,"height":1},"nodes":[)" +
                                           view(40, shown) + "," + view(41, shown) + "]}," +
                                           view(42, shown)))),
       {40, 41, 42}},
      {"hidden tab, missing visible flag and empty window area left out",
       root(output("DP-1", workspace(3, view(50, R"("visible":false,)") + "," + view(51, "") +
                                           "," + view(52, shown, 0, 0, 4, 22) + "," +
                                           view(53, shown)))),
       {53}},
      {"another output's windows left out",
       root(output("DP-2", workspace(3, view(60, shown))) + "," +
            output("DP-1", workspace(4, view(61, shown)))),
       {61}},
      {"no such output", root(output("DP-2", workspace(3, view(70, shown)))), {}},
      {"the scratchpad output is not an output of the name",
       root(output("__i3", workspace(3, view(80, shown)))), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = decode_tree(c.tree);
    ASSERT_TRUE(tree.has_value()) << tree.error().message();
    EXPECT_EQ(ids(visible_windows(*tree, "DP-1")), c.expected);
  }
}

TEST(VisibleWindows, CarriesProcessTitleFocusAndTheSurfaceArea) {
  const std::string tree_text = root(output(
      "DP-1",
      workspace(3,
                view(20, R"("visible":true,"pid":4321,"name":"Editor","app_id":"ed","focused":true,)",
                     -300, 40, 600, 400),
                view(21, R"("visible":true,"pid":null,"name":null,"app_id":null,"focused":false,)",
                     10, 20, 100, 60))));
  auto tree = decode_tree(tree_text);
  ASSERT_TRUE(tree.has_value()) << tree.error().message();
  const auto windows = visible_windows(*tree, "DP-1");
  const std::vector<Window> expected = {
      {20, 4321, "Editor", "ed", {-298, 60, 596, 378}, {-300, 40, 600, 400}, true, false},
      {21, 0, "", "", {12, 40, 96, 38}, {10, 20, 100, 60}, false, true},
  };
  EXPECT_EQ(windows, expected);
}

TEST(DecodeTree, ReadsTheWindowFieldsAndRefusesWrongTypes) {
  auto tree = decode_tree(
      R"({"id":1,"type":"con","rect":[0,0,1,1],"name":"T","pid":12,"focused":true,)"
      R"("geometry":{"x":3,"y":4,"width":5,"height":6}})");
  ASSERT_TRUE(tree.has_value()) << tree.error().message();
  EXPECT_EQ(tree->name, "T");
  EXPECT_EQ(tree->pid, 12);
  EXPECT_TRUE(tree->focused);
  EXPECT_EQ(tree->geometry, (WindowRect{3, 4, 5, 6}));

  const char* bad[] = {
      R"({"id":1,"type":"con","rect":[0,0,1,1],"pid":"12"})",
      R"({"id":1,"type":"con","rect":[0,0,1,1],"focused":1})",
      R"({"id":1,"type":"con","rect":[0,0,1,1],"name":5})",
      R"({"id":1,"type":"con","rect":[0,0,1,1],"pid":1,"pid":2})",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decode_tree(text).has_value());
  }
}

}  // namespace
}  // namespace tarvik

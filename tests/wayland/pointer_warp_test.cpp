#include "wayland/pointer_warp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tarvik {
namespace {

struct Layout {
  const char* name;
  std::vector<OutputRecord> outputs;
  LayoutBox box;
};

const std::vector<Layout>& layouts() {
  static const std::vector<Layout> all = {
      {"one output at the origin", {{"A", 0, 0, 1280, 720, 1}}, {0, 0, 1280, 720}},
      {"second output left of and above the origin",
       {{"A", 0, 0, 1280, 720, 1}, {"B", -800, -300, 800, 600, 1}},
       {-800, -300, 2080, 1020}},
      {"outputs of different sizes side by side",
       {{"A", 0, 0, 1920, 1080, 1}, {"B", 1920, 0, 1280, 1024, 1}},
       {0, 0, 3200, 1080}},
      {"stacked, the lower one wider and right of the origin",
       {{"A", 0, 0, 1366, 768, 1}, {"B", 283, 768, 2560, 1440, 1}},
       {0, 0, 2843, 2208}},
      {"nothing at the origin", {{"A", 500, 400, 1001, 999, 1}}, {500, 400, 1001, 999}},
  };
  return all;
}

// Where a wlroots compositor puts the pointer for an absolute motion: the position as a share
// of the extent, scaled to the box, in double precision.
double landed(std::int64_t box_start, std::int64_t box_span, std::uint32_t position,
              std::uint32_t extent) {
  return static_cast<double>(box_span) * (static_cast<double>(position) / extent) +
         static_cast<double>(box_start);
}

TEST(PointerWarp, TheBoundingBoxHoldsEveryOutput) {
  for (const Layout& layout : layouts()) {
    EXPECT_EQ(layout_box(layout.outputs), layout.box) << layout.name;
  }
  EXPECT_EQ(layout_box({}), std::nullopt);
}

// Every pixel of every output: the pointer lands on it, and so close to its corner that
// Wayland's 1/256 fixed point reads exactly the asked coordinate.
TEST(PointerWarp, EveryPixelOfEveryOutputIsHitExactly) {
  for (const Layout& layout : layouts()) {
    SCOPED_TRACE(layout.name);
    const LayoutBox box = *layout_box(layout.outputs);
    for (const OutputRecord& output : layout.outputs) {
      for (std::int64_t x = output.x; x < output.x + output.width; ++x) {
        const auto motion = absolute_motion(box, x, output.y);
        ASSERT_TRUE(motion) << x;
        const double at = landed(box.x, box.width, motion->x, motion->x_extent);
        ASSERT_GE(at, static_cast<double>(x)) << x;
        ASSERT_LT(at - static_cast<double>(x), 1.0 / 512) << x;
      }
      for (std::int64_t y = output.y; y < output.y + output.height; ++y) {
        const auto motion = absolute_motion(box, output.x, y);
        ASSERT_TRUE(motion) << y;
        const double at = landed(box.y, box.height, motion->y, motion->y_extent);
        ASSERT_GE(at, static_cast<double>(y)) << y;
        ASSERT_LT(at - static_cast<double>(y), 1.0 / 512) << y;
      }
    }
  }
}

TEST(PointerWarp, PointsOutsideTheBoxOrBoxesTooLargeHaveNoMotion) {
  const LayoutBox box{-800, -300, 2080, 1020};
  struct Case {
    std::int64_t x, y;
  };
  const Case outside[] = {{-801, 0}, {1280, 0}, {0, -301}, {0, 720}, {-801, -301}};
  for (const Case& c : outside) {
    EXPECT_EQ(absolute_motion(box, c.x, c.y), std::nullopt) << c.x << "," << c.y;
  }
  EXPECT_TRUE(absolute_motion(box, -800, -300));
  EXPECT_TRUE(absolute_motion(box, 1279, 719));
  EXPECT_EQ(absolute_motion(LayoutBox{0, 0, 0, 720}, 0, 0), std::nullopt);
  EXPECT_EQ(absolute_motion(LayoutBox{0, 0, std::int64_t{1} << 22, 720}, 0, 0), std::nullopt);
}

}  // namespace
}  // namespace tarvik

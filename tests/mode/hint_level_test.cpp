#include "mode/hint_level.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mode_support.h"

namespace tarvik {
namespace {

using ::testing::ElementsAre;

const GridRegion kOutput{"DP-1", 0, 0, 1000, 500};

std::vector<std::string> labels(const GridLevel& level) {
  std::vector<std::string> out;
  for (const GridCell& cell : level.cells) out.push_back(cell.label);
  return out;
}

TEST(HintLevel, ControlsAreClippedToTheOutputAndTheEmptyOnesDropped) {
  const std::vector<Rect> targets = {
      {990, 10, 50, 20},     // past the right edge: clipped
      {1000, 0, 5, 5},       // wholly beyond it
      {10, 490, 20, 40},     // past the bottom: clipped
      {0, 0, 0, 10},         // no width
      {4294967290u, 0, 20, 20},  // far off, where the far edge would leave 32 bits
  };
  const HintLevel hints = layout_hints(kOutput, targets, 4096, 3);
  EXPECT_THAT(hints.level.cells,
              ElementsAre(GridCell{"DP-1", "a", 990, 10, 10, 20}, GridCell{"DP-1", "b", 10, 490, 20, 10}));
  EXPECT_EQ(hints.dropped, 0u);
}

TEST(HintLevel, LabelsFollowReadingOrderAndARepeatedControlHasOne) {
  const std::vector<Rect> targets = {
      {300, 200, 80, 30}, {100, 200, 80, 30}, {100, 50, 400, 30}, {100, 200, 80, 30},
      {100, 200, 40, 30},  // same corner, another size: a control of its own
  };
  const HintLevel hints = layout_hints(kOutput, targets, 4096, 3);
  EXPECT_THAT(hints.level.cells,
              ElementsAre(GridCell{"DP-1", "a", 100, 50, 400, 30},
                          GridCell{"DP-1", "b", 100, 200, 40, 30},
                          GridCell{"DP-1", "c", 100, 200, 80, 30},
                          GridCell{"DP-1", "d", 300, 200, 80, 30}));
  EXPECT_EQ(hints.level.label_len, 1);
}

TEST(HintLevel, TheShortestCommonLengthWithinTheCapacity) {
  struct Case {
    std::size_t controls;
    std::uint64_t capacity;
    std::uint8_t max_label_length;
    std::size_t labelled;
    std::uint8_t length;
    std::string last;
    std::size_t dropped;
  };
  const Case cases[] = {
      {1, 4096, 3, 1, 1, "a", 0},
      {26, 4096, 3, 26, 1, "z", 0},
      {27, 4096, 3, 27, 2, "ba", 0},
      {676, 4096, 3, 676, 2, "zz", 0},
      {677, 4096, 3, 677, 3, "baa", 0},
      // max_cells caps the count, as it caps a grid's cells.
      {30, 28, 3, 28, 2, "bb", 2},
      // So does the label length: one letter names 26 controls.
      {30, 4096, 1, 26, 1, "z", 4},
      {700, 4096, 2, 676, 2, "zz", 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.controls);
    std::vector<Rect> targets;
    // Rows of 25 controls of 10 x 10, in reading order.
    for (std::uint32_t i = 0; i < c.controls; ++i) targets.push_back({i % 25 * 40, i / 25 * 15, 10, 10});
    const GridRegion tall{"DP-1", 0, 0, 1000, 20000};
    const HintLevel hints = layout_hints(tall, targets, c.capacity, c.max_label_length);
    ASSERT_EQ(hints.level.cells.size(), c.labelled);
    EXPECT_EQ(hints.level.label_len, c.length);
    EXPECT_EQ(hints.level.cells.front().label, std::string(c.length, 'a'));
    EXPECT_EQ(hints.level.cells.back().label, c.last);
    EXPECT_EQ(hints.dropped, c.dropped);
    // The ones kept are the first in reading order.
    EXPECT_EQ(hints.level.cells.back().rect(), targets[c.labelled - 1]);
  }
}

TEST(HintLevel, TheSessionStartsAtTheLabelsAndRefinesInsideAControl) {
  Config config;
  config.grid.auto_descend = true;  // a complete label must act, not refine
  config.grid.refinement_zoom = 4.0;
  const GridRegion output{"DP-1", 0, 0, 1920, 1080};
  const std::vector<Rect> targets = {{1800, 1000, 100, 60}, {40, 40, 200, 30}};
  auto session = start_hint_session(output, layout_hints(output, targets, 4096, 3).level, config,
                                    GridAction::Right, true);
  ASSERT_TRUE(session);
  EXPECT_TRUE(session->hint_root);
  EXPECT_TRUE(showing_hints(*session));
  EXPECT_FALSE(session->auto_descend);
  EXPECT_EQ(session->action, GridAction::Right);
  EXPECT_THAT(labels(current_level(*session)), ElementsAre("a", "b"));

  // The lens stays inside the output, not inside the box the controls happen to cover: the
  // 100 x 60 control at the corner opens a 400 x 240 lens pushed back to (1520, 840).
  session->selected = 1;
  ASSERT_TRUE(descend(*session));
  EXPECT_FALSE(showing_hints(*session));
  EXPECT_EQ(current_view(*session),
            (LensView{"DP-1", Rect{1800, 1000, 100, 60}, Rect{1520, 840, 400, 240}}));
  for (const GridCell& cell : current_level(*session).cells) {
    EXPECT_GE(cell.x, 1800u);
    EXPECT_LE(cell.x + cell.width, 1900u);
    EXPECT_GE(cell.y, 1000u);
    EXPECT_LE(cell.y + cell.height, 1060u);
  }
  ASSERT_TRUE(leave_level(*session));
  EXPECT_TRUE(showing_hints(*session));

  auto empty = start_hint_session(output, GridLevel{}, config, GridAction::Choose, true);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), GridLayoutError::no_regions());
}

}  // namespace
}  // namespace tarvik

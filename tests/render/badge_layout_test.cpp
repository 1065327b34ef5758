// Badges beside small controls: where one goes when there is room, what it does when there is
// none, and, over a table of hard layouts (packed toolbars, controls at the output's edges,
// controls on top of one another), that no two badges ever overlap, none leaves the output, none
// strays far from its control, and none hides much of a control without being see-through.
#include "render/badge_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvik {
namespace {

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;

// A two-letter label of the 14 px embedded font and its smaller sizes.
BadgeRequest two_letters(const Rect& control) {
  return {control, {BadgeBox{0, 0, 27, 19}, BadgeBox{0, 0, 22, 15}, BadgeBox{0, 0, 18, 12}}};
}

std::vector<BadgeRequest> requests_for(const std::vector<Rect>& controls) {
  std::vector<BadgeRequest> requests;
  for (const Rect& c : controls) requests.push_back(two_letters(c));
  return requests;
}

// `count` controls of `side` x `side` in a row from (x, y), `pitch` apart.
void add_row(std::vector<Rect>& controls, std::uint32_t x, std::uint32_t y, std::uint32_t count,
             std::uint32_t side, std::uint32_t pitch) {
  for (std::uint32_t i = 0; i < count; ++i) controls.push_back({x + i * pitch, y, side, side});
}

// How far apart two boxes are: 0 when they touch or overlap, else the larger of the gaps.
std::int64_t distance(const BadgeBox& a, const Rect& r) {
  const std::int64_t ax = a.x, ay = a.y, rx = r.x, ry = r.y;
  const std::int64_t gap_x = std::max<std::int64_t>({0, rx - (ax + a.width), ax - (rx + r.width)});
  const std::int64_t gap_y =
      std::max<std::int64_t>({0, ry - (ay + a.height), ay - (ry + r.height)});
  return std::max(gap_x, gap_y);
}

bool apart(const BadgeBox& a, const BadgeBox& b) {
  return std::int64_t{a.x} + a.width < b.x || std::int64_t{b.x} + b.width < a.x ||
         std::int64_t{a.y} + a.height < b.y || std::int64_t{b.y} + b.height < a.y;
}

TEST(BadgePlacement, WhereOneBadgeGoes) {
  struct Case {
    std::string name;
    std::vector<Rect> controls;  // the first is the one looked at
    BadgeBox box;
    std::size_t scale;
    bool see_through;
  };
  const Case cases[] = {
      {"a large control keeps the corner", {{200, 100, 200, 40}}, {200, 100, 27, 19}, 0, false},
      {"a small icon: to the right, centred on it",
       {{200, 100, 24, 24}}, {224, 102, 27, 19}, 0, false},
      {"a neighbour on the right: below, left-aligned",
       {{200, 100, 24, 24}, {226, 100, 24, 24}}, {200, 124, 27, 19}, 0, false},
      {"at the output's right edge: below",
       {{1256, 100, 24, 24}}, {1256 - 3, 124, 27, 19}, 0, false},
      {"in the bottom-right corner: to the left",
       {{1256, 696, 24, 24}}, {1229, 698, 27, 19}, 0, false},
      {"in the top-right corner: below, against the right edge",
       {{1256, 0, 24, 24}}, {1253, 24, 27, 19}, 0, false},
      // Boxed in on all sides by icons as large as the badge: the least it can hide is a
      // smaller badge over its own icon, drawn see-through.
      {"boxed in on all sides",
       {{100, 100, 24, 24}, {124, 100, 24, 24}, {76, 100, 24, 24}, {100, 76, 24, 24},
        {100, 124, 24, 24}, {76, 76, 24, 24}, {124, 76, 24, 24}, {76, 124, 24, 24},
        {124, 124, 24, 24}},
       {100, 100, 18, 12}, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto requests = requests_for(c.controls);
    const std::vector<BadgeSpot> spots = place_badges(requests, kWidth, kHeight);
    ASSERT_EQ(spots.size(), c.controls.size());
    EXPECT_EQ(spots[0].box, c.box);
    EXPECT_EQ(spots[0].scale, c.scale);
    EXPECT_EQ(spots[0].see_through, c.see_through);
    EXPECT_FALSE(spots[0].crowded);
  }
}

// Toolbars of 24 px icons packed edge to edge, as LibreOffice draws them, under a menu bar.
std::vector<Rect> toolbars() {
  std::vector<Rect> controls;
  for (std::uint32_t i = 0; i < 12; ++i) controls.push_back({4 + i * 44, 0, 40, 22});
  add_row(controls, 4, 24, 50, 24, 24);
  add_row(controls, 4, 50, 50, 24, 25);
  controls.push_back({0, 80, 1280, 640});  // the document under them
  return controls;
}

std::vector<Rect> packed_block() {
  std::vector<Rect> controls;
  for (std::uint32_t row = 0; row < 16; ++row) add_row(controls, 300, 200 + row * 24, 20, 24, 24);
  return controls;
}

std::vector<Rect> at_the_edges() {
  std::vector<Rect> controls;
  add_row(controls, 0, 0, 53, 24, 24);      // along the top, into the right corner
  add_row(controls, 0, 696, 53, 24, 24);    // along the bottom
  for (std::uint32_t y = 24; y < 696; y += 24) {
    controls.push_back({0, y, 24, 24});      // down the left edge
    controls.push_back({1256, y, 24, 24});   // down the right edge
  }
  controls.push_back({1275, 300, 5, 5});     // a sliver at the edge
  return controls;
}

std::vector<Rect> on_top_of_one_another() {
  std::vector<Rect> controls;
  for (std::uint32_t i = 0; i < 18; ++i) {
    controls.push_back({100, 100 + i * 30, 400, 30});  // list rows
    controls.push_back({100, 100 + i * 30, 16, 16});   // a check box in each row's corner
    controls.push_back({104 + i * 8, 60, 24, 24});     // icons overlapping their neighbours
  }
  for (std::uint32_t side = 10; side <= 200; side += 10) {
    controls.push_back({800, 300, side, side});  // nested, all sharing one corner
  }
  return controls;
}

std::vector<Rect> tiny_and_dense() {
  std::vector<Rect> controls;
  for (std::uint32_t row = 0; row < 10; ++row) add_row(controls, 600, 300 + row * 7, 10, 6, 7);
  return controls;
}

std::vector<Rect> mixed_dialog() {
  std::vector<Rect> controls;
  for (std::uint32_t row = 0; row < 8; ++row) {
    controls.push_back({40, 40 + row * 40, 300, 30});   // text fields
    controls.push_back({344, 40 + row * 40, 30, 30});   // their pick buttons
    controls.push_back({380, 45 + row * 40, 20, 20});   // check boxes
    controls.push_back({410, 40 + row * 40, 80, 30});   // buttons
  }
  return controls;
}

TEST(BadgePlacement, NoLayoutMakesBadgesOverlapOrLeaveTheOutputOrHideAControlUnseen) {
  struct Layout {
    std::string name;
    std::vector<Rect> controls;
  };
  const Layout layouts[] = {
      {"toolbars", toolbars()},
      {"a packed block of icons", packed_block()},
      {"controls along the output's edges", at_the_edges()},
      {"controls on top of one another", on_top_of_one_another()},
      {"tiny controls packed tight", tiny_and_dense()},
      {"a dialog of fields, buttons and check boxes", mixed_dialog()},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const auto requests = requests_for(layout.controls);
    const std::vector<BadgeSpot> spots = place_badges(requests, kWidth, kHeight);
    ASSERT_EQ(spots.size(), requests.size());
    for (std::size_t i = 0; i < spots.size(); ++i) {
      SCOPED_TRACE(i);
      const BadgeBox& b = spots[i].box;
      ASSERT_FALSE(spots[i].crowded);
      ASSERT_LT(spots[i].scale, kBadgeScales.size());
      EXPECT_EQ(b.width, requests[i].sizes[spots[i].scale].width);
      EXPECT_EQ(b.height, requests[i].sizes[spots[i].scale].height);
      EXPECT_TRUE(b.x >= 0 && b.y >= 0 && b.x + b.width <= static_cast<std::int32_t>(kWidth) &&
                  b.y + b.height <= static_cast<std::int32_t>(kHeight));
      // Near enough to read as its control's: a few badge heights at most.
      EXPECT_LE(distance(b, requests[i].control), 6 * requests[i].sizes[0].height);
      if (!spots[i].see_through) {
        // An opaque badge leaves every control recognisable.
        for (std::size_t j = 0; j < requests.size(); ++j) {
          EXPECT_LE(hidden_share(b, requests[j].control), j == i ? 1.0 / 3.0 : 0.1)
              << "opaque badge " << i << " hides control " << j;
        }
      }
      for (std::size_t j = 0; j < i; ++j) {
        ASSERT_TRUE(apart(b, spots[j].box)) << "badges " << j << " and " << i << " touch";
      }
    }
  }
}

TEST(BadgePlacement, ToolbarIconsKeepTheirPicturesClear) {
  // What the layout is for: over LibreOffice's toolbars most icons keep their whole picture.
  // The upper toolbar's icons under the menu bar's entries have no room anywhere; their badges
  // are smaller and see-through.
  const auto requests = requests_for(toolbars());
  const std::vector<BadgeSpot> spots = place_badges(requests, kWidth, kHeight);
  std::size_t clear = 0;
  for (std::size_t i = 12; i < 112; ++i) {
    SCOPED_TRACE(i);
    if (hidden_share(spots[i].box, requests[i].control) == 0) {
      ++clear;
    } else {
      EXPECT_TRUE(spots[i].see_through);
      EXPECT_GT(spots[i].scale, 0u);
    }
  }
  EXPECT_GE(clear, 75u);
}

TEST(BadgePlacement, AnOutputWithNoRoomLeftStillLabelsEveryControl) {
  // Far more controls than badges fit: every badge is still placed, on the output, and the ones
  // that found no free place say so.
  std::vector<Rect> controls;
  for (std::uint32_t row = 0; row < 20; ++row) add_row(controls, 0, row * 10, 40, 10, 10);
  const auto requests = requests_for(controls);
  const std::vector<BadgeSpot> spots = place_badges(requests, 400, 200);
  ASSERT_EQ(spots.size(), controls.size());
  std::size_t crowded = 0;
  for (const BadgeSpot& s : spots) {
    EXPECT_TRUE(s.box.x >= 0 && s.box.y >= 0 && s.box.x + s.box.width <= 400 &&
                s.box.y + s.box.height <= 200);
    if (s.crowded) {
      ++crowded;
      EXPECT_TRUE(s.see_through);
    }
  }
  EXPECT_GT(crowded, 0u);
  EXPECT_EQ(place_badges({}, 400, 200).size(), 0u);
}

}  // namespace
}  // namespace tarvik

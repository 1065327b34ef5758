// The hints frame: label boxes at the top-left corners of the controls over a transparent frame
// (beside the small ones, which they would hide), the controls' own middles left clear, typed
// letters and unmatched labels as in grid mode, the selected control outlined. Snapshots go to
// render-snapshots/ for a person to look at.
#include "render/control_labels.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "mode/hint_level.h"
#include "mode/labels.h"
#include "render/frame.h"
#include "render_support.h"

namespace tarvik {
namespace {

using testing::configured;
using testing::embedded_text;
using testing::one_output;
using testing::Pixel;
using testing::pixel_at;
using testing::premultiplied;

const Color kBadge{0, 0, 200, 255};
const Color kSelected{0, 160, 0, 255};
const Pixel kClear{0, 0, 0, 0};

// In reading order: "a" the wide field at the top, "b" and "c" two buttons, "d" a small control
// in the output's bottom-right corner.
const std::vector<Rect> kControls = {
    {100, 50, 400, 30}, {100, 200, 80, 30}, {300, 200, 80, 30}, {990, 590, 10, 10}};

// 30 controls in rows of ten: labels "aa" to "bd".
std::vector<Rect> thirty_controls() {
  std::vector<Rect> controls;
  for (std::uint32_t i = 0; i < 30; ++i) controls.push_back({20 + i % 10 * 90, 20 + i / 10 * 60, 80, 30});
  return controls;
}

class HintFrame : public ::testing::Test {
 protected:
  Config config = [] {
    Config c = testing::plain_config();
    c.ui.badge_background = kBadge;
    c.ui.badge_border_width = 0;
    c.ui.selected_background = kSelected;
    return c;
  }();
  TextRenderer text = embedded_text();
  std::vector<OutputRecord> outputs = one_output("DP-1", 1000, 600);
  std::vector<Overlay> overlays = configured(outputs);
  GridSession session;

  void SetUp() override { start(kControls); }

  void start(const std::vector<Rect>& controls) {
    const GridRegion output{"DP-1", 0, 0, 1000, 600};
    auto started = start_hint_session(output, layout_hints(output, controls, 4096, 3).level,
                                      config, GridAction::Choose, false);
    ASSERT_TRUE(started);
    session = std::move(*started);
  }

  OverlayFrame frame() {
    const FrameInput input{.config = config, .outputs = outputs, .overlays = overlays,
                           .session = &session};
    auto frames = render_frames(text, input);
    if (!frames || frames->size() != 1) throw std::runtime_error("expected one frame");
    return std::move(frames->front());
  }

  RectF box(std::size_t index) {
    return control_label_badges(text, config, current_level(session), "DP-1", 1000, 600)[index]
        .box;
  }

  // A pixel of the box's left margin, where no letter is drawn.
  static Pixel margin_pixel(const OverlayFrame& f, const RectF& b) {
    return pixel_at(f.pixels, f.width, static_cast<std::uint32_t>(b.x + 1),
                    static_cast<std::uint32_t>(b.y + b.height / 2));
  }
};

TEST_F(HintFrame, BoxesSitAtTheCornersAndTheRestIsLeftClear) {
  const OverlayFrame f = frame();
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Rect& control = current_level(session).cells[i].rect();
    const RectF b = box(i);
    EXPECT_EQ(b.x, static_cast<float>(control.x));
    EXPECT_EQ(b.y, static_cast<float>(control.y));
    // Small beside the control: its own text, in the middle, stays visible.
    EXPECT_LT(b.width, 0.5f * static_cast<float>(control.width));
    EXPECT_EQ(margin_pixel(f, b), premultiplied(kBadge));
    EXPECT_EQ(pixel_at(f.pixels, f.width, control.x + control.width / 2 + 5,
                       control.y + control.height - 2),
              kClear);
  }
  // Nothing but the labels: the frame is clear between the controls.
  EXPECT_EQ(pixel_at(f.pixels, f.width, 700, 400), kClear);
}

TEST_F(HintFrame, ABoxAtTheEdgeMovesBackOntoTheOutput) {
  // "d" is a 10 x 10 control in the output's bottom-right corner: at its corner the box moves
  // back over it; beside it, the box touches its left edge with its bottom on the output's.
  for (const BadgePlacement placement : {BadgePlacement::Corner, BadgePlacement::Beside}) {
    SCOPED_TRACE(static_cast<int>(placement));
    config.hints.badge_placement = placement;
    const RectF b = box(3);
    EXPECT_EQ(b.x, (placement == BadgePlacement::Corner ? 1000 : 990) - b.width);
    EXPECT_EQ(b.y, 600 - b.height);
    const OverlayFrame f = frame();
    EXPECT_EQ(margin_pixel(f, b), premultiplied(kBadge));
  }
}

TEST_F(HintFrame, SmallIconsStayVisibleBesideTheirBadges) {
  // A toolbar of 24 px icons 2 px apart, then one icon boxed in by others on every side.
  std::vector<Rect> controls;
  for (std::uint32_t i = 0; i < 20; ++i) controls.push_back({100 + i * 26, 100, 24, 24});
  for (std::uint32_t row = 0; row < 3; ++row) {
    for (std::uint32_t column = 0; column < 3; ++column) {
      controls.push_back({700 + column * 24, 300 + row * 24, 24, 24});
    }
  }
  start(controls);
  const auto icon_is_clear = [](const OverlayFrame& f, const Rect& icon) {
    for (std::uint32_t y = icon.y; y < icon.y + icon.height; ++y) {
      for (std::uint32_t x = icon.x; x < icon.x + icon.width; ++x) {
        if (pixel_at(f.pixels, f.width, x, y) != kClear) return false;
      }
    }
    return true;
  };
  const auto& cells = current_level(session).cells;
  // The boxed-in icon in the middle of the block is labelled in reading order after the row.
  const auto middle = static_cast<std::size_t>(
      std::find_if(cells.begin(), cells.end(),
                   [](const GridCell& c) { return c.x == 724 && c.y == 324; }) -
      cells.begin());
  ASSERT_LT(middle, cells.size());

  config.hints.badge_placement = BadgePlacement::Corner;
  OverlayFrame f = frame();
  for (std::size_t i = 0; i < 20; ++i) EXPECT_FALSE(icon_is_clear(f, cells[i].rect())) << i;

  config.hints.badge_placement = BadgePlacement::Beside;
  f = frame();
  for (std::size_t i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(icon_is_clear(f, cells[i].rect()));
    EXPECT_EQ(margin_pixel(f, box(i)), premultiplied(kBadge));
  }
  // No room around the middle icon: its badge lies over it, smaller and see-through.
  const RectF b = box(middle);
  const RectF full = box(0);
  EXPECT_LT(b.height, full.height);
  EXPECT_EQ(margin_pixel(f, b), premultiplied(with_opacity(kBadge, kSeeThroughOpacity)));
}

TEST_F(HintFrame, LabelsThatNoLongerMatchAreDimmedOrHiddenAsInGridMode) {
  struct Case {
    UnmatchedStyle style;
    float opacity;
    Pixel unmatched;
  };
  const Case cases[] = {
      {UnmatchedStyle::Keep, 0.5f, premultiplied(kBadge)},
      {UnmatchedStyle::Dim, 0.5f, premultiplied(with_opacity(kBadge, 0.5f))},
      {UnmatchedStyle::Dim, 0.0f, kClear},
      {UnmatchedStyle::Hide, 0.5f, kClear},
  };
  start(thirty_controls());
  ASSERT_FALSE(type_label_letter(session, "b").empty());
  ASSERT_FALSE(session.selected);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.style));
    config.grid.unmatched = c.style;
    config.grid.unmatched_opacity = c.opacity;
    const OverlayFrame f = frame();
    EXPECT_EQ(margin_pixel(f, box(0)), c.unmatched);   // "aa"
    EXPECT_EQ(margin_pixel(f, box(26)), premultiplied(kBadge));  // "ba"
    // The typed letter of a matching label sits on the matched background.
    const RectF b = box(26);
    const float letter_left = b.x + std::max(0.35f * config.ui.font_size, 3.0f);
    EXPECT_EQ(pixel_at(f.pixels, f.width, static_cast<std::uint32_t>(letter_left + 1),
                       static_cast<std::uint32_t>(b.y + 1)),
              premultiplied(config.ui.matched_background));
  }
}

TEST_F(HintFrame, TheSelectedControlIsFilledWholeAndTheOthersAreDimmed) {
  ASSERT_FALSE(type_label_letter(session, "b").empty());
  ASSERT_TRUE(session.selected);
  const OverlayFrame f = frame();
  // Over the control "b" at (100, 200, 80, 30), label box included.
  EXPECT_EQ(pixel_at(f.pixels, f.width, 170, 225), premultiplied(kSelected));
  EXPECT_EQ(margin_pixel(f, box(1)), premultiplied(kSelected));
  EXPECT_EQ(margin_pixel(f, box(2)),
            premultiplied(with_opacity(kBadge, config.grid.unmatched_opacity)));
}

TEST_F(HintFrame, AnyLabelSizeGivesAFrame) {
  // ui.font_size takes any float: badges of no size or of an absurd one are placed and drawn
  // without an undefined conversion, in either placement.
  std::vector<Rect> controls;
  for (std::uint32_t i = 0; i < 40; ++i) controls.push_back({10 + i * 24, 300, 24, 24});
  start(controls);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const BadgePlacement placement : {BadgePlacement::Corner, BadgePlacement::Beside}) {
    for (const float size : {nan, -5.0f, 0.0f, 1e30f, inf}) {
      SCOPED_TRACE(std::to_string(size) + " " + std::to_string(static_cast<int>(placement)));
      config.hints.badge_placement = placement;
      config.ui.font_size = size;
      EXPECT_EQ(frame().width, 1000u);
    }
  }
}

TEST_F(HintFrame, Snapshot) {
  config = Config{};
  std::vector<Rect> controls;
  for (std::uint32_t row = 0; row < 12; ++row) {
    for (std::uint32_t column = 0; column < 6; ++column) {
      controls.push_back({20 + column * 160, 20 + row * 45, 140, 32});
    }
  }
  const GridRegion output{"DP-1", 0, 0, 1000, 600};
  auto started = start_hint_session(output, layout_hints(output, controls, 4096, 3).level, config,
                                    GridAction::Choose, false);
  ASSERT_TRUE(started);
  session = std::move(*started);
  ASSERT_FALSE(type_label_letter(session, "b").empty());
  const OverlayFrame f = frame();
  auto canvas = Canvas::create(f.width, f.height, Canvas::Start::Transparent);
  ASSERT_TRUE(canvas);
  std::copy(f.pixels.begin(), f.pixels.end(), canvas->pixels().begin());
  canvas->mark_dirty();
  EXPECT_TRUE(testing::write_png_detail(*canvas, 0, 0, 1000, 600, 1, Color{200, 200, 190, 255},
                                        testing::snapshot_path("hints-default.png")));
}

TEST_F(HintFrame, SnapshotOfToolbars) {
  // LibreOffice's menu bar and two toolbars of 24 px icons over its document, labelled beside.
  config = Config{};
  std::vector<Rect> controls;
  for (std::uint32_t i = 0; i < 10; ++i) controls.push_back({4 + i * 52, 4, 48, 22});
  for (std::uint32_t i = 0; i < 36; ++i) controls.push_back({4 + i * 26, 30, 24, 24});
  for (std::uint32_t i = 0; i < 30; ++i) controls.push_back({4 + i * 25, 58, 24, 24});
  controls.push_back({100, 120, 800, 460});
  start(controls);
  const OverlayFrame f = frame();
  auto canvas = Canvas::create(f.width, f.height, Canvas::Start::Transparent);
  ASSERT_TRUE(canvas);
  // The controls as grey tiles with a dark dot in the middle, the frame over them.
  for (const Rect& c : controls) {
    fill_rect(*canvas, Color{150, 150, 150, 255}, static_cast<float>(c.x),
              static_cast<float>(c.y), static_cast<float>(c.width), static_cast<float>(c.height),
              1.0f);
    fill_rect(*canvas, Color{40, 40, 40, 255}, static_cast<float>(c.x + c.width / 2 - 3),
              static_cast<float>(c.y + c.height / 2 - 3), 6, 6, 1.0f);
  }
  std::span<std::uint8_t> under = canvas->pixels();
  for (std::size_t i = 0; i + 3 < f.pixels.size(); i += 4) {
    const unsigned keep = 255 - f.pixels[i + 3];
    for (std::size_t k = 0; k < 4; ++k) {
      under[i + k] = static_cast<std::uint8_t>(f.pixels[i + k] + (under[i + k] * keep + 127) / 255);
    }
  }
  canvas->mark_dirty();
  EXPECT_TRUE(testing::write_png_detail(*canvas, 0, 0, 1000, 200, 2, Color{200, 200, 190, 255},
                                        testing::snapshot_path("hints-toolbars.png")));
}

}  // namespace
}  // namespace tarvik

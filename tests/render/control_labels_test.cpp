// The hints frame: label boxes at the top-left corners of the controls over a transparent frame,
// the controls' own middles left clear, typed letters and unmatched labels as in grid mode, the
// selected control outlined. A snapshot goes to render-snapshots/ for a person to look at.
#include "render/control_labels.h"

#include <gtest/gtest.h>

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
    const GridCell& cell = current_level(session).cells[index];
    return control_label_box(text, config.ui, cell.label, cell.rect(), 1000, 600);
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
  const RectF b = box(3);
  EXPECT_EQ(b.x, 1000 - b.width);
  EXPECT_EQ(b.y, 600 - b.height);
  const OverlayFrame f = frame();
  EXPECT_EQ(margin_pixel(f, b), premultiplied(kBadge));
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

}  // namespace
}  // namespace tarvik

// Frames drawn at an overlay's own pixel density: the buffer has the output's physical size,
// geometry stays where the logical cells are, and only the raster gets finer.
#include "render/density.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "mode/hint_level.h"
#include "mode/labels.h"
#include "render/control_labels.h"
#include "render/frame.h"
#include "render/lens.h"
#include "render_support.h"

namespace tarvik {
namespace {

using testing::configured;
using testing::embedded_text;
using testing::one_output;
using testing::Pixel;
using testing::pixel_at;
using testing::plain_config;
using testing::premultiplied;
using testing::session_over;
using testing::snapshot_path;

TEST(Density, ConvertsLogicalGeometryToDevicePixels) {
  struct Case {
    double scale;
    Rect logical;
    Rect device;
    float line_1;       // a one-pixel line
    float line_offset;  // where that line moves to cover whole pixels
    std::uint32_t side_601;
  };
  const Case cases[] = {
      {1.0, Rect{200, 60, 100, 60}, Rect{200, 60, 100, 60}, 1.0f, 0.0f, 601},
      {2.0, Rect{200, 60, 100, 60}, Rect{400, 120, 200, 120}, 2.0f, 0.0f, 1202},
      {3.0, Rect{200, 60, 100, 60}, Rect{600, 180, 300, 180}, 3.0f, 0.5f, 1803},
      // Edges are rounded, not the size: neighbours keep sharing their edge.
      {1.5, Rect{101, 1, 101, 3}, Rect{152, 2, 151, 4}, 2.0f, 0.0f, 902},
      {1.25, Rect{3, 3, 3, 3}, Rect{4, 4, 4, 4}, 1.0f, 0.5f, 751},
  };
  for (const Case& c : cases) {
    const Density d{c.scale};
    EXPECT_EQ(d.rect(c.logical), c.device) << c.scale;
    EXPECT_EQ(d.line(1.0f), c.line_1) << c.scale;
    EXPECT_EQ(d.line_offset(d.line(1.0f)), c.line_offset) << c.scale;
    EXPECT_EQ(d.buffer_side(601), c.side_601) << c.scale;
  }
  // Scale 1 leaves widths as configured, fractional ones included; elsewhere a thin line is
  // one whole device pixel and a non-positive width still draws nothing.
  EXPECT_EQ(Density{1.0}.line(0.4f), 0.4f);
  EXPECT_EQ(Density{2.0}.line(0.4f), 1.0f);
  EXPECT_EQ(Density{2.0}.line(0.0f), 0.0f);
  EXPECT_EQ(Density{2.0}.buffer_side(0), 0u);
  EXPECT_EQ(Density{1e12}.edge(4000000000u), Density::max_edge);
}

// A 600 x 360 output cut into 6 x 6 cells of 100 x 60, drawn at several scales.
class DenseFrame : public ::testing::Test {
 protected:
  DenseFrame() {
    config.grid.root_min_tile_width = 100;
    config.grid.root_min_tile_height = 60;
  }

  OverlayFrame frame_at(double scale, const GridSession& session) {
    std::vector<Overlay> overlays = configured(outputs);
    overlays[0].scale = scale;
    const FrameInput in{.config = config, .outputs = outputs, .overlays = overlays,
                        .session = &session};
    auto frames = render_frames(text, in);
    if (!frames || frames->size() != 1) {
      ADD_FAILURE() << "expected one frame";
      return {};
    }
    return std::move(frames->front());
  }

  Config config = plain_config();
  TextRenderer text = embedded_text();
  std::vector<OutputRecord> outputs = one_output("DP-1", 600, 360);
};

TEST_F(DenseFrame, GridLinesAreWholeDevicePixelsOnTheScaledCellEdges) {
  const Color border{255, 255, 255, 255};
  config.ui.grid_border = border;
  config.ui.label_foreground = Color{0, 0, 0, 0};
  const GridSession session = session_over("DP-1", 600, 360, config);
  struct Case {
    double scale;
    float width;  // grid_border_width
    std::uint32_t buffer_width, buffer_height;
    std::uint32_t first, count;  // the device columns of the line at logical x = 200
  };
  const Case cases[] = {
      {2.0, 1.0f, 1200, 720, 399, 2},
      {3.0, 1.0f, 1800, 1080, 599, 3},
      {1.5, 1.0f, 900, 540, 299, 2},
      // Half a logical pixel: one device pixel at scale 2, finer than the logical grid.
      {2.0, 0.5f, 1200, 720, 400, 1},
  };
  for (const Case& c : cases) {
    config.ui.grid_border_width = c.width;
    const OverlayFrame f = frame_at(c.scale, session);
    ASSERT_EQ(f.width, c.buffer_width) << c.scale;
    ASSERT_EQ(f.height, c.buffer_height) << c.scale;
    ASSERT_EQ(f.pixels.size(), std::size_t{f.width} * f.height * 4);
    // A row between label boxes: the line and nothing but the line, at full strength.
    const std::uint32_t row = f.height / 12;
    for (std::uint32_t x = c.first - 3; x < c.first + c.count + 3; ++x) {
      const bool on_line = x >= c.first && x < c.first + c.count;
      EXPECT_EQ(pixel_at(f.pixels, f.width, x, row), on_line ? premultiplied(border) : Pixel{})
          << "scale " << c.scale << " width " << c.width << " column " << x;
    }
  }
}

// The ink of the first glyph of the label of cell `index`, as a bitmap of the frame.
struct Ink {
  std::uint32_t x0 = UINT32_MAX, y0 = UINT32_MAX, x1 = 0, y1 = 0;
  std::size_t pixels = 0;
  std::size_t partial = 0;  // anti-aliased edge pixels
};

Ink ink_in(const OverlayFrame& f, const Rect& area) {
  Ink ink;
  for (std::uint32_t y = area.y; y < area.y + area.height; ++y) {
    for (std::uint32_t x = area.x; x < area.x + area.width; ++x) {
      const Pixel p = pixel_at(f.pixels, f.width, x, y);
      if (p.a == 0) continue;
      ++ink.pixels;
      if (p.a < 255) ++ink.partial;
      ink.x0 = std::min(ink.x0, x);
      ink.y0 = std::min(ink.y0, y);
      ink.x1 = std::max(ink.x1, x + 1);
      ink.y1 = std::max(ink.y1, y + 1);
    }
  }
  return ink;
}

// Whether every aligned n x n block of the area holds one value, as an enlarged image would.
bool in_blocks(const OverlayFrame& f, const Rect& area, std::uint32_t n) {
  for (std::uint32_t y = area.y; y < area.y + area.height; y += n) {
    for (std::uint32_t x = area.x; x < area.x + area.width; x += n) {
      const Pixel first = pixel_at(f.pixels, f.width, x, y);
      for (std::uint32_t dy = 0; dy < n; ++dy) {
        for (std::uint32_t dx = 0; dx < n; ++dx) {
          if (pixel_at(f.pixels, f.width, x + dx, y + dy) != first) return false;
        }
      }
    }
  }
  return true;
}

TEST_F(DenseFrame, LabelsAreRasterisedAtTheDeviceSizeAroundTheSameLogicalCentre) {
  config.ui.font_size = 20;
  const GridSession session = session_over("DP-1", 600, 360, config);
  const GridCell& cell = current_level(session).cells[26];  // (200, 240, 100, 60)
  ASSERT_EQ(cell.rect(), (Rect{200, 240, 100, 60}));
  const Ink one = ink_in(frame_at(1.0, session), cell.rect());
  ASSERT_GT(one.pixels, 20u);
  for (std::uint32_t scale : {2u, 3u}) {
    const OverlayFrame f = frame_at(scale, session);
    const Rect area = Density{static_cast<double>(scale)}.rect(cell.rect());
    const Ink ink = ink_in(f, area);
    // About scale^2 times the ink, in a box about scale times as large with the same centre.
    EXPECT_NEAR(static_cast<double>(ink.pixels) / one.pixels, scale * scale, 0.25 * scale * scale);
    EXPECT_NEAR(ink.x1 - ink.x0, scale * (one.x1 - one.x0), scale + 1.0);
    EXPECT_NEAR(ink.y1 - ink.y0, scale * (one.y1 - one.y0), scale + 1.0);
    EXPECT_NEAR((ink.x0 + ink.x1) / 2.0, scale * (one.x0 + one.x1) / 2.0, 1.5 * scale);
    EXPECT_NEAR((ink.y0 + ink.y1) / 2.0, scale * (one.y0 + one.y1) / 2.0, 1.5 * scale);
    // Its edges are drawn at device resolution, not as enlarged logical pixels.
    EXPECT_FALSE(in_blocks(f, area, scale)) << scale;
    // The edge of a smooth outline grows by the scale, not by its square as blocks would.
    EXPECT_LT(ink.partial, one.partial * scale * 2) << scale;
  }
}

TEST_F(DenseFrame, SelectionAndHintPanelScaleWithTheOverlay) {
  config.ui.selected_border = Color{255, 0, 255, 255};
  config.ui.selected_border_width = 2;
  config.ui.show_action_hints = true;
  config.ui.badge_background = Color{10, 20, 30, 255};
  GridSession session = session_over("DP-1", 600, 360, config);
  type_label_letter(session, "b");
  type_label_letter(session, "a");
  ASSERT_NE(selected_cell(session), nullptr);
  const OverlayFrame one = frame_at(1.0, session);
  const OverlayFrame two = frame_at(2.0, session);
  // The outline straddles the cell's left edge (x = 200): two logical pixels, four device ones.
  const Pixel magenta = premultiplied(config.ui.selected_border);
  for (std::uint32_t x = 396; x < 404; ++x) {
    EXPECT_EQ(pixel_at(two.pixels, two.width, x, 540) == magenta, x >= 398 && x < 402) << x;
  }
  // The hint panel is as large on the screen at both scales: twice the device pixels (give or
  // take the glyph advances, which are hinted at each size).
  const auto panel_columns = [](const OverlayFrame& f, std::uint32_t row) {
    std::uint32_t count = 0;
    const Pixel backdrop = premultiplied(Color{10, 20, 30, 255});
    for (std::uint32_t x = 0; x < f.width; ++x) count += pixel_at(f.pixels, f.width, x, row) == backdrop;
    return count;
  };
  std::uint32_t best_one = 0;
  std::uint32_t best_two = 0;
  for (std::uint32_t y = 0; y < one.height; ++y) best_one = std::max(best_one, panel_columns(one, y));
  for (std::uint32_t y = 0; y < two.height; y += 2) best_two = std::max(best_two, panel_columns(two, y));
  ASSERT_GT(best_one, 50u);
  EXPECT_NEAR(best_two, 2.0 * best_one, 0.1 * best_two);
}

TEST_F(DenseFrame, MouseBadgeAndTargetRingAtTheScaledPlaces) {
  config.ui.show_badge = true;
  config.ui.badge_background = Color{10, 20, 30, 255};
  config.ui.show_target_ring = true;
  config.ui.target_ring = Color{255, 255, 0, 255};
  config.ui.target_ring_radius = 16;
  std::vector<Overlay> overlays = configured(outputs);
  overlays[0].scale = 2.0;
  FrameInput in{.config = config, .outputs = outputs, .overlays = overlays};
  in.pointer_target = GridPoint{"DP-1", 300, 100};
  auto frame = render_mouse_frame(text, in, MouseFrameState{});
  ASSERT_TRUE(frame && *frame);
  const OverlayFrame& f = **frame;
  ASSERT_EQ(f.width, 1200u);
  const Pixel badge = premultiplied(config.ui.badge_background);
  // The badge's corner is 12 logical pixels in: device pixel 24.
  EXPECT_NE(pixel_at(f.pixels, f.width, 23, 40), badge);
  EXPECT_EQ(pixel_at(f.pixels, f.width, 26, 40), badge);
  // The ring around logical (300, 100) of radius 16: device (600, 200) radius 32.
  const auto ring = [&](std::uint32_t x, std::uint32_t y) {
    return pixel_at(f.pixels, f.width, x, y).r > 200;
  };
  EXPECT_TRUE(ring(632, 200));
  EXPECT_TRUE(ring(600, 168));
  EXPECT_FALSE(ring(616, 200));
  EXPECT_FALSE(ring(600, 200));
}

TEST_F(DenseFrame, ControlLabelsSitAtTheScaledCornersOfTheirControls) {
  config.ui.badge_background = Color{10, 20, 30, 255};
  GridLevel controls;
  controls.cells = {GridCell{"DP-1", "a", 100, 50, 80, 30}, GridCell{"DP-1", "s", 300, 200, 60, 20}};
  const GridRegion region{"DP-1", 0, 0, 600, 360};
  auto started = start_hint_session(region, controls, config, GridAction::Choose, false);
  ASSERT_TRUE(started);
  const GridSession& session = *started;
  ASSERT_TRUE(showing_hints(session));
  const Pixel badge = premultiplied(config.ui.badge_background);
  for (std::uint32_t scale : {1u, 2u}) {
    const OverlayFrame f = frame_at(scale, session);
    ASSERT_EQ(f.width, 600u * scale);
    for (const GridCell& control : controls.cells) {
      const RectF box = control_label_box(text, config.ui, control.label, control.rect(),
                                          f.width, f.height, Density{static_cast<double>(scale)});
      EXPECT_EQ(box.x, static_cast<float>(control.x * scale));
      EXPECT_EQ(box.y, static_cast<float>(control.y * scale));
      // Twice the size at scale 2 (give or take the hinted advances), filled with the badge.
      const RectF one = control_label_box(text, config.ui, control.label, control.rect(), 600, 360);
      EXPECT_NEAR(box.height, scale * one.height, scale);
      EXPECT_NEAR(box.width, scale * one.width, 2.0 * scale);
      EXPECT_EQ(pixel_at(f.pixels, f.width, static_cast<std::uint32_t>(box.x + 2 * scale),
                         static_cast<std::uint32_t>(box.y + box.height - 2 * scale)),
                badge)
          << control.label << " at scale " << scale;
    }
  }
}

TEST_F(DenseFrame, ABadgeBesideASmallControlScalesWithItAndLeavesItClear) {
  // A 24 px icon with another right of it: its badge goes below it, touching its edge, at
  // every scale, and none of the icon's device pixels is drawn over.
  config.ui.badge_background = Color{10, 20, 30, 255};
  config.hints.badge_placement = BadgePlacement::Beside;
  GridLevel controls;
  controls.cells = {GridCell{"DP-1", "a", 100, 50, 24, 24}, GridCell{"DP-1", "s", 126, 50, 24, 24}};
  const GridRegion region{"DP-1", 0, 0, 600, 360};
  auto started = start_hint_session(region, controls, config, GridAction::Choose, false);
  ASSERT_TRUE(started);
  for (std::uint32_t scale : {1u, 2u, 3u}) {
    SCOPED_TRACE(scale);
    const OverlayFrame f = frame_at(scale, *started);
    const Density density{static_cast<double>(scale)};
    const RectF box = control_label_badges(text, config, controls, "DP-1", f.width, f.height,
                                           density)[0].box;
    EXPECT_EQ(box.x, static_cast<float>(100 * scale));
    EXPECT_EQ(box.y, static_cast<float>(74 * scale));
    // Just inside the outline, below the letter: the badge's own fill.
    EXPECT_EQ(pixel_at(f.pixels, f.width, static_cast<std::uint32_t>(box.x) + scale + 1,
                       static_cast<std::uint32_t>(box.y + box.height) - scale - 1),
              premultiplied(config.ui.badge_background));
    const Rect icon = density.rect(controls.cells[0].rect());
    for (std::uint32_t y = icon.y; y < icon.y + icon.height; ++y) {
      for (std::uint32_t x = icon.x; x < icon.x + icon.width; ++x) {
        ASSERT_EQ(pixel_at(f.pixels, f.width, x, y), Pixel{}) << x << "," << y;
      }
    }
  }
}

TEST(DenseLens, TheCaptureIsCutAtFullResolutionOntoTheDeviceLens) {
  // A capture of a 20 x 15 logical output at scale 2 whose pixels name their own position.
  HeldCapture capture;
  capture.width = 40;
  capture.height = 30;
  capture.logical_width = 20;
  capture.logical_height = 15;
  capture.pixels.resize(std::size_t{40} * 30 * 4);
  for (std::uint32_t y = 0; y < 30; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) {
      std::uint8_t* p = &capture.pixels[(std::size_t{y} * 40 + x) * 4];
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 7;
      p[3] = 255;
    }
  }
  // The logical source (2, 3, 4 x 2) shown twice enlarged at logical (5, 5): on the scale-2
  // overlay every capture pixel under the source fills 2 x 2 device pixels, so none is lost.
  const LensView view{"DP-1", Rect{2, 3, 4, 2}, Rect{5, 5, 8, 4}};
  Canvas canvas = *Canvas::create(40, 30);
  draw_lens_image(canvas, view, capture, Density{2.0});
  for (std::uint32_t y = 0; y < 30; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) {
      const Pixel p = pixel_at(canvas, x, y);
      if (x < 10 || y < 10 || x >= 26 || y >= 18) {
        ASSERT_EQ(p, Pixel{}) << x << "," << y;
        continue;
      }
      const auto sx = static_cast<std::uint8_t>(4 + (x - 10) / 2);
      const auto sy = static_cast<std::uint8_t>(6 + (y - 10) / 2);
      ASSERT_EQ(p, (Pixel{sx, sy, 7, 255})) << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace tarvik

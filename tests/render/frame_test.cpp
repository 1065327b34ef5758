#include "render/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "grid_frame.h"
#include "mode/labels.h"
#include "render_support.h"

namespace tarvik {
namespace {

using testing::configured;
using testing::one_output;
using testing::Pixel;
using testing::session_over;

TEST_F(GridFrame, FrameCoversTheOutputInDisplayByteOrder) {
  config.ui.overlay_background = Color{200, 100, 50, 255};
  const OverlayFrame f = frame();
  EXPECT_EQ(f.output, "DP-1");
  EXPECT_EQ(f.width, 600u);
  EXPECT_EQ(f.height, 360u);
  ASSERT_EQ(f.pixels.size(), 600u * 360 * 4);
  // B, G, R, A in memory.
  EXPECT_EQ(f.pixels[0], 50);
  EXPECT_EQ(f.pixels[1], 100);
  EXPECT_EQ(f.pixels[2], 200);
  EXPECT_EQ(f.pixels[3], 255);
}

TEST_F(GridFrame, TypedLettersSitOnAMatchedTileOneAdvanceWide) {
  config.ui.font_size = 20;
  type_label_letter(session(), "b");
  const OverlayFrame f = frame();

  const float s = 20;
  const float advance = text.glyph(U'b', size_key(s)).advance;
  const float margin = 13;  // max(0.65 s, 6)
  const float box_height = 26;
  const float box_left = 200 + (100 - (2 * margin + 2 * advance)) / 2;
  const float box_top = 240 + (60 - box_height) / 2;
  const float pen = box_left + margin;
  const auto is_red = [](Pixel p) { return p.r >= 250 && p.g == 0 && p.b <= 5; };

  // Above the ascender the tile's row is pure matched background, exactly one advance wide.
  const auto row = static_cast<std::uint32_t>(box_top + 2);
  std::vector<std::uint32_t> red_columns;
  for (std::uint32_t x = 200; x < 300; ++x) {
    if (is_red(at(f, x, row))) red_columns.push_back(x);
  }
  ASSERT_FALSE(red_columns.empty());
  EXPECT_NEAR(red_columns.front(), pen, 1.0);
  EXPECT_NEAR(static_cast<float>(red_columns.back() - red_columns.front() + 1), advance, 1.0);
  EXPECT_EQ(red_columns.back() - red_columns.front() + 1, red_columns.size());  // contiguous

  // Inside the tile: matched background and matched foreground only, fully opaque; the
  // glyph's ink is there.
  bool ink = false;
  for (auto y = static_cast<std::uint32_t>(box_top + 1); y + 1 < box_top + box_height; ++y) {
    for (auto x = static_cast<std::uint32_t>(pen + 1); x + 1 < pen + advance; ++x) {
      const Pixel p = at(f, x, y);
      ASSERT_EQ(p.g, 0) << x << "," << y;
      ASSERT_EQ(p.a, 255) << x << "," << y;
      ASSERT_NEAR(p.r + p.b, 255, 2) << x << "," << y;
      ink = ink || p.b > 200;
    }
  }
  EXPECT_TRUE(ink);

  // The untyped second letter is label foreground on no tile.
  bool green = false;
  for (auto y = static_cast<std::uint32_t>(box_top); y < box_top + box_height; ++y) {
    for (auto x = static_cast<std::uint32_t>(pen + advance + 1); x < pen + 2 * advance; ++x) {
      const Pixel p = at(f, x, y);
      ASSERT_EQ(p.r, 0) << x << "," << y;
      green = green || p.g > 200;
    }
  }
  EXPECT_TRUE(green);

  // Unmatched cells get no tile: no red anywhere in row 0 of the grid.
  for (std::uint32_t y = 0; y < 60; ++y) {
    for (std::uint32_t x = 0; x < 600; ++x) ASSERT_FALSE(is_red(at(f, x, y))) << x << "," << y;
  }
}

TEST_F(GridFrame, UnmatchedCellsAreKeptDimmedOrHidden) {
  config.ui.cell_background = Color{255, 255, 255, 200};
  struct Case {
    UnmatchedStyle style;
    float opacity;
    int alpha;         // of the unmatched cell "aa"
    bool label_shown;  // its letters
  };
  const Case cases[] = {
      {UnmatchedStyle::Keep, 0.18f, 200, true},
      {UnmatchedStyle::Dim, 0.18f, 36, true},
      {UnmatchedStyle::Dim, 0.5f, 100, true},
      {UnmatchedStyle::Dim, 0.0f, 0, false},  // dim at opacity 0 is hide
      {UnmatchedStyle::Hide, 0.18f, 0, false},
  };
  for (const Case& c : cases) {
    config.grid.unmatched = c.style;
    config.grid.unmatched_opacity = c.opacity;
    session_.reset();
    type_label_letter(session(), "b");
    const OverlayFrame f = frame();
    EXPECT_NEAR(at(f, 10, 10).a, c.alpha, 1) << static_cast<int>(c.style) << " " << c.opacity;
    EXPECT_NEAR(at(f, 210, 250).a, 200, 1);  // the matched cell "ba" at full opacity
    bool letters = false;
    for (std::uint32_t y = 0; y < 60; ++y) {
      for (std::uint32_t x = 0; x < 100; ++x) {
        const Pixel p = at(f, x, y);
        letters = letters || (p.g > p.r + 10);
      }
    }
    EXPECT_EQ(letters, c.label_shown) << static_cast<int>(c.style) << " " << c.opacity;
  }
}

TEST_F(GridFrame, GridLinesRunAcrossTheOutputAtTheEdgesOfDrawnCells) {
  config.ui.grid_border = Color{255, 255, 0, 255};
  config.ui.grid_border_width = 2;
  const auto is_line = [](Pixel p) { return p.r == 255 && p.g == 255 && p.b == 0; };

  const OverlayFrame all = frame();
  for (std::uint32_t x : {100u, 200u, 500u}) EXPECT_TRUE(is_line(at(all, x, 30))) << x;
  for (std::uint32_t y : {60u, 120u, 240u}) EXPECT_TRUE(is_line(at(all, 30, y))) << y;
  EXPECT_FALSE(is_line(at(all, 150, 30)));
  EXPECT_FALSE(is_line(at(all, 30, 90)));

  // Typed b with hide: only ba .. bd (row 4 from column 2) and be .. bj (row 5) are drawn.
  config.grid.unmatched = UnmatchedStyle::Hide;
  session_.reset();
  type_label_letter(session(), "b");
  const OverlayFrame hidden = frame();
  // Horizontal lines only at the drawn cells' edges, but across the whole width.
  EXPECT_TRUE(is_line(at(hidden, 50, 240)));
  EXPECT_TRUE(is_line(at(hidden, 50, 300)));
  EXPECT_FALSE(is_line(at(hidden, 50, 180)));
  EXPECT_FALSE(is_line(at(hidden, 450, 60)));
  // Vertical lines span the whole height, also through the hidden rows.
  EXPECT_TRUE(is_line(at(hidden, 100, 30)));
  EXPECT_TRUE(is_line(at(hidden, 300, 30)));
}

TEST_F(GridFrame, TheSelectionTintsItsCellAfterTheLabel) {
  config.ui.label_background = Color{255, 255, 255, 255};
  config.ui.selected_background = Color{0, 0, 255, 128};
  config.ui.selected_border = Color{255, 0, 255, 255};
  config.ui.selected_border_width = 2;
  config.grid.unmatched = UnmatchedStyle::Keep;
  type_label_letter(session(), "b");
  type_label_letter(session(), "a");
  ASSERT_EQ(session().selected, 26u);
  const OverlayFrame f = frame();
  // The label box margin of "ba": white label box under a translucent blue.
  const float box_left = (100 - (2 * 9.1f + text.measure_text("ba", 14))) / 2;
  const Pixel box = at(f, static_cast<std::uint32_t>(200 + box_left + 2), 270);
  EXPECT_EQ(box.a, 255);
  EXPECT_GT(box.b, 240);
  EXPECT_LT(box.r, 140);
  // Another cell's label box stays white.
  const Pixel other = at(f, static_cast<std::uint32_t>(box_left + 2), 30);
  EXPECT_EQ(other, (Pixel{255, 255, 255, 255}));
  // The outline on the cell's edge.
  EXPECT_EQ(at(f, 200, 270), (Pixel{255, 0, 255, 255}));
  EXPECT_EQ(at(f, 250, 299), (Pixel{255, 0, 255, 255}));
}

TEST_F(GridFrame, FontSizeSetsTheLabelBoxGeometry) {
  config.ui.label_background = Color{255, 255, 255, 255};
  config.ui.label_foreground = Color{255, 255, 255, 0};
  struct Case {
    float size;
    float margin;
    float height;
  };
  for (const Case& c : {Case{14, 9.1f, 18.2f}, Case{8, 6, 10.4f}, Case{30, 19.5f, 39}}) {
    config.ui.font_size = c.size;
    const OverlayFrame f = frame();
    const float width = 2 * c.margin + text.measure_text("aa", c.size);
    // The box is centred on cell "aa" (0, 0, 100, 60): fully covered inside, clear outside.
    const float left = (100 - width) / 2;
    const float top = (60 - c.height) / 2;
    EXPECT_EQ(at(f, static_cast<std::uint32_t>(left + 1), 30).a, 255) << c.size;
    EXPECT_EQ(at(f, static_cast<std::uint32_t>(left + width - 1.01f), 30).a, 255) << c.size;
    EXPECT_EQ(at(f, static_cast<std::uint32_t>(left - 1), 30).a, 0) << c.size;
    EXPECT_EQ(at(f, static_cast<std::uint32_t>(left + width + 1), 30).a, 0) << c.size;
    EXPECT_EQ(at(f, 50, static_cast<std::uint32_t>(top + 1)).a, 255) << c.size;
    EXPECT_EQ(at(f, 50, static_cast<std::uint32_t>(top + c.height - 1.01f)).a, 255) << c.size;
    EXPECT_EQ(at(f, 50, static_cast<std::uint32_t>(top - 1)).a, 0) << c.size;
    EXPECT_EQ(at(f, 50, static_cast<std::uint32_t>(top + c.height + 1)).a, 0) << c.size;
  }
}

TEST_F(GridFrame, LabelsAreDrawnOnTheBaselineOneFontSizeBelowTheBoxTop) {
  config.ui.font_size = 20;
  const OverlayFrame f = frame();
  // "aa" in cell (0, 0, 100, 60): box top 17, baseline 37. The letter a has no descender, so
  // its ink ends on the baseline row (36) and starts a little above the x-height.
  int lowest = -1;
  int highest = 1000;
  for (std::uint32_t y = 0; y < 60; ++y) {
    for (std::uint32_t x = 0; x < 100; ++x) {
      if (at(f, x, y).g > 128) {
        lowest = std::max(lowest, static_cast<int>(y));
        highest = std::min(highest, static_cast<int>(y));
      }
    }
  }
  EXPECT_EQ(lowest, 36);
  EXPECT_GT(highest, 17 + 2);
}

TEST_F(GridFrame, ALensShowsTheCaptureUnderTheScrimWithItsFrame) {
  config.grid.refinement_zoom = 2;
  config.ui.overlay_background = Color{0, 0, 0, 89};
  config.ui.lens_border = Color{255, 128, 0, 255};
  config.ui.grid_border = Color{255, 255, 0, 255};
  config.ui.grid_border_width = 2;
  capture_available = true;
  type_label_letter(session(), "b");
  type_label_letter(session(), "a");
  ASSERT_TRUE(descend(session()));
  const LensView view = *current_view(session());
  ASSERT_EQ(view.lens, (Rect{150, 210, 200, 120}));

  HeldCapture capture;
  capture.width = capture.logical_width = 600;
  capture.height = capture.logical_height = 360;
  for (int i = 0; i < 600 * 360; ++i) capture.pixels.insert(capture.pixels.end(), {0, 0, 255, 255});
  FrameInput in = input();
  in.capture = &capture;
  in.capture_output = "DP-1";
  const OverlayFrame f = frame(in);

  // Outside the lens: the scrim, round(255 x 0.72).
  EXPECT_EQ(at(f, 20, 20), (Pixel{0, 0, 0, 184}));
  EXPECT_EQ(at(f, 140, 270), (Pixel{0, 0, 0, 184}));  // grid lines stay inside the lens
  // Inside: the capture, enlarged, with the child grid's lines over it.
  EXPECT_EQ(at(f, 160, 220), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(at(f, 200, 216), (Pixel{255, 255, 0, 255}));  // a child cell edge, 25 x 15 doubled
  // The lens border on the lens edge, its shadow just outside the border.
  EXPECT_EQ(at(f, 150, 270), (Pixel{255, 128, 0, 255}));
  const Pixel shadow = at(f, 146, 270);
  EXPECT_EQ(shadow.r, 0);
  EXPECT_GT(shadow.a, 184);

  // A capture of another output is not drawn in this lens.
  in.capture_output = "HDMI-A-1";
  EXPECT_EQ(at(frame(in), 160, 220), (Pixel{0, 0, 0, 184}));
}

TEST_F(GridFrame, TheAnimationFadesTheGridInDuringItsLastThreeQuarters) {
  config.grid.refinement_zoom = 2;
  config.ui.cell_background = Color{255, 255, 255, 200};
  // Small labels leave the corner of each 25 x 15 child cell free.
  config.ui.font_size = 4;
  capture_available = true;
  type_label_letter(session(), "b");
  type_label_letter(session(), "a");
  ASSERT_TRUE(descend(session()));
  LensView opening = *current_view(session());
  opening.lens = Rect{200, 240, 100, 60};

  struct Case {
    float progress;
    int scrim_alpha;  // round(255 x (0 + 0.72 t))
    int cell_alpha;   // cell background x lens_cell_opacity x fade
  };
  for (const Case& c : {Case{0.0f, 0, 0}, Case{0.25f, 46, 0}, Case{0.625f, 115, 40},
                        Case{1.0f, 184, 80}}) {
    FrameInput in = input();
    in.animation = AnimationFrame{opening, c.progress, false};
    const OverlayFrame f = frame(in);
    EXPECT_EQ(at(f, 20, 20).a, c.scrim_alpha) << c.progress;
    // Inside the opening lens, away from its frame, in the corner of the child cell at
    // (225, 255): scrim plus faded cell background.
    const Pixel cell = at(f, 227, 257);
    const int expected = c.scrim_alpha + c.cell_alpha * (255 - c.scrim_alpha) / 255;
    EXPECT_NEAR(cell.a, expected, 2) << c.progress;
  }
  // A finished animation frame is drawn at progress 1 whatever it says.
  FrameInput in = input();
  in.animation = AnimationFrame{*current_view(session()), 0.3f, true};
  EXPECT_EQ(at(frame(in), 20, 20).a, 184);
}

TEST_F(GridFrame, HintPanelSitsInTheLargestFreeBandOfTheSelection) {
  config.ui.show_action_hints = true;
  config.ui.badge_background = Color{0, 0, 255, 255};
  outputs = one_output("DP-1", 1200, 720);
  overlays = configured(outputs);
  config.grid.root_min_tile_width = 200;
  config.grid.root_min_tile_height = 120;
  session_ = session_over("DP-1", 1200, 720, config);
  // 36 cells again; select "ba", the cell at (400, 480, 200, 120): the top band is the largest.
  type_label_letter(session(), "b");
  type_label_letter(session(), "a");
  const OverlayFrame f = frame();
  const auto layout = layout_hint_panel(text, config.ui,
                                        grid_hints(config.bindings.grid, can_descend(session())),
                                        Rect{0, 0, 1200, 480}, false);
  ASSERT_TRUE(layout);
  EXPECT_EQ(at(f, static_cast<std::uint32_t>(layout->left + 4),
               static_cast<std::uint32_t>(layout->top + 4)),
            (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(at(f, static_cast<std::uint32_t>(layout->left - 4), static_cast<std::uint32_t>(layout->top + 4)).b, 0);

  // Without hints configured, or without a selection, there is no panel.
  config.ui.show_action_hints = false;
  EXPECT_EQ(at(frame(), static_cast<std::uint32_t>(layout->left + 4),
               static_cast<std::uint32_t>(layout->top + 4)).b, 0);
}

TEST_F(GridFrame, TheDropPickSaysTheButtonIsDownBeforeAnythingIsSelected) {
  config.ui.show_action_hints = true;
  config.ui.badge_background = Color{0, 0, 255, 255};
  outputs = one_output("DP-1", 1200, 720);
  overlays = configured(outputs);
  session_ = session_over("DP-1", 1200, 720, config);
  const auto layout = layout_hint_panel(text, config.ui, drop_hints(config.bindings.grid, false),
                                        Rect{0, 0, 1200, 720}, true);
  ASSERT_TRUE(layout);
  const auto inside = [&](const OverlayFrame& f) {
    return at(f, static_cast<std::uint32_t>(layout->left + 4),
              static_cast<std::uint32_t>(layout->top + 4));
  };
  // The same grid without a drag shows no panel there.
  EXPECT_EQ(inside(frame()).b, 0);
  session().dropping = true;
  ASSERT_EQ(selected_cell(session()), nullptr);
  EXPECT_EQ(inside(frame()), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(plan_frames(input()).hints, drop_hints(config.bindings.grid, false));
}

TEST_F(GridFrame, OnlyConfiguredOutputsHoldingCellsGetFrames) {
  outputs = {OutputRecord{"A", 0, 0, 600, 360}, OutputRecord{"B", 600, 0, 600, 360},
             OutputRecord{"C", 1200, 0, 600, 360}};
  overlays = configured(outputs);
  const GridRegion regions[] = {{"A", 0, 0, 600, 360}, {"B", 0, 0, 600, 360}};
  session_ = *start_grid_session(regions, config, GridOptions{}, false);
  const auto names = [&](const FrameInput& in) {
    std::vector<std::string> out;
    const auto frames = render_frames(text, in);
    for (const OverlayFrame& f : *frames) out.push_back(f.output);
    return out;
  };
  EXPECT_EQ(names(input()), (std::vector<std::string>{"A", "B"}));  // C holds no cell

  overlays[1].configured = false;
  EXPECT_EQ(names(input()), (std::vector<std::string>{"A"}));
  overlays[1].configured = true;

  // After a descent on A, B keeps its last frame: it gets none.
  ASSERT_GT(current_level(session()).cells.size(), 30u);
  type_label_letter(session(), "a");
  type_label_letter(session(), "a");
  ASSERT_TRUE(descend(session()));
  EXPECT_EQ(names(input()), (std::vector<std::string>{"A"}));

  FrameInput pending = input();
  pending.capture_pending = true;
  EXPECT_TRUE(names(pending).empty());
  FrameInput no_session = input();
  no_session.session = nullptr;
  EXPECT_TRUE(names(no_session).empty());
}

TEST_F(GridFrame, AnImpossibleCanvasFailsTheWholeRedraw) {
  outputs = {OutputRecord{"A", 0, 0, 600, 360}, OutputRecord{"B", 600, 0, 0, 360}};
  overlays = configured(outputs);
  const GridRegion regions[] = {{"A", 0, 0, 600, 360}, {"B", 0, 0, 600, 360}};
  session_ = *start_grid_session(regions, config, GridOptions{}, false);
  auto frames = render_frames(text, input());
  ASSERT_FALSE(frames);
  EXPECT_EQ(frames.error(), RenderError::allocation(0, 360));
  EXPECT_EQ(frames.error().message(), "cannot allocate a 0x360 render buffer");
}

}  // namespace
}  // namespace tarvik

// The fast drawing paths (direct fills, copied letters, drawing into provided memory) against the
// rasteriser and the canvas path they stand in for.
#include "render/frame.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "grid_frame.h"
#include "mode/labels.h"
#include "render_support.h"

namespace tarvik {
namespace {

using testing::configured;
using testing::one_output;
using testing::session_over;

// Direct cell fills must leave exactly the pixels of drawing every primitive in order.
TEST_F(GridFrame, DirectFillsLeaveTheSamePixelsAsTheRasteriser) {
  Config defaults;
  config.ui = defaults.ui;  // translucent colours everywhere, so any reordering shows
  config.ui.show_action_hints = true;
  struct Case {
    const char* what;
    std::string typed;
    float font_size;
    UnmatchedStyle unmatched;
    std::uint32_t tile_width, tile_height;
    std::int32_t width = 600, height = 360;
    double scale = 1;
    const char* font = nullptr;  // the embedded font
  };
  // Letters leaning into their neighbours' bitmaps.
  const char* italic = "/usr/share/fonts/truetype/dejavu/DejaVuSerif-BoldItalic.ttf";
  const Case cases[] = {
      {"nothing typed", "", 14, UnmatchedStyle::Dim, 100, 60},
      // Letters rasterised at the output's density, on boxes at other sub-pixel offsets.
      {"scale 2", "a", 14, UnmatchedStyle::Dim, 100, 60, 600, 360, 2.0},
      {"scale 3, selected", "bc", 14, UnmatchedStyle::Keep, 100, 60, 600, 360, 3.0},
      {"scale 1.5", "c", 13.3f, UnmatchedStyle::Dim, 96, 54, 1069, 701, 1.5},
      {"scale 1.25, nothing typed", "", 14, UnmatchedStyle::Dim, 96, 54, 1069, 701, 1.25},
      {"italic", "", 31, UnmatchedStyle::Dim, 100, 60, 600, 360, 1.0, italic},
      {"italic, one letter", "b", 23.5f, UnmatchedStyle::Dim, 96, 54, 1069, 701, 1.0, italic},
      {"one letter dims the rest", "b", 14, UnmatchedStyle::Dim, 100, 60},
      {"selection outline reaches the next cells", "bc", 14, UnmatchedStyle::Dim, 100, 60},
      {"hidden cells", "b", 14, UnmatchedStyle::Hide, 100, 60},
      {"labels wider than their cells", "", 60, UnmatchedStyle::Dim, 100, 60},
      {"selected among overflowing labels", "ab", 48, UnmatchedStyle::Keep, 100, 60},
      {"tiny cells", "a", 14, UnmatchedStyle::Dim, 7, 5},
      // Cells of 97 and 98 pixels put label boxes at different sub-pixel offsets.
      {"uneven cells", "c", 13.3f, UnmatchedStyle::Dim, 96, 54, 1069, 701},
      {"uneven cells, selected", "cd", 17.7f, UnmatchedStyle::Keep, 96, 54, 1069, 701},
  };
  for (const Case& c : cases) {
    config.ui.font_size = c.font_size;
    config.grid.unmatched = c.unmatched;
    config.grid.root_min_tile_width = c.tile_width;
    config.grid.root_min_tile_height = c.tile_height;
    outputs = one_output("DP-1", c.width, c.height);
    overlays = configured(outputs);
    session_ = session_over("DP-1", c.width, c.height, config);
    for (char letter : c.typed) type_label_letter(session(), std::string(1, letter));
    std::vector<Hint> hints;
    if (selected_cell(session()) != nullptr) hints = grid_hints(config.bindings.grid, true);
    const Density density{c.scale};
    std::optional<TextRenderer> font;
    if (c.font != nullptr) {
      auto loaded = load_text_renderer(std::string(c.font));
      ASSERT_TRUE(loaded && !loaded->warning) << c.what;
      font.emplace(std::move(loaded->renderer));
    }
    TextRenderer& letters = font ? *font : text;
    auto direct =
        draw_grid_canvas(letters, input(), outputs[0], hints, GridDrawing::Direct, density);
    auto reference =
        draw_grid_canvas(letters, input(), outputs[0], hints, GridDrawing::Reference, density);
    ASSERT_TRUE(direct && reference) << c.what;
    const auto a = direct->pixels();
    const auto b = reference->pixels();
    ASSERT_EQ(a.size(), b.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i];
    EXPECT_EQ(differing, 0u) << c.what;
  }
}

// Letters on label boxes of one value are copied from glyphs blended beforehand, which is what
// keeps a frame of thousands of labels near the cost of writing its bytes: in the default look
// only letters on typed tiles (whose edges fall inside the letter) and a few letters reaching
// into their neighbour are blended one by one.
TEST_F(GridFrame, LettersOnPlainLabelBoxesAreCopied) {
  Config defaults;
  config = defaults;
  struct Case {
    std::int32_t width, height;
    std::string typed;
  };
  const Case cases[] = {{1920, 1080, ""}, {1920, 1080, "a"}, {3840, 2160, ""},
                        {3840, 2160, "a"}, {3840, 2160, "ab"}, {1000, 700, "b"}};
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " '" +
                             c.typed + "'";
    outputs = one_output("DP-1", c.width, c.height);
    overlays = configured(outputs);
    const GridRegion region{"DP-1", 0, 0, static_cast<std::uint32_t>(c.width),
                            static_cast<std::uint32_t>(c.height)};
    session_ = *start_grid_session(std::span(&region, 1), config, GridOptions{}, false);
    for (char letter : c.typed) type_label_letter(session(), std::string(1, letter));
    const FramePlan plan = plan_frames(input());
    ASSERT_EQ(plan.frames.size(), 1u) << what;
    const Scene scene = record_frame(text, input(), plan, plan.frames.front());
    std::size_t blended = 0;
    std::size_t copied = 0;
    for (const Scene::Operation& operation : scene.operations()) {
      blended += operation.kind == Scene::Operation::Kind::Glyph;
      copied += operation.kind == Scene::Operation::Kind::Copy;
    }
    std::size_t letters = 0;
    std::size_t typed_letters = 0;
    for (const GridCell& cell : current_level(session()).cells) {
      letters += cell.label.size();
      if (label_matches(cell.label, session().typed)) typed_letters += c.typed.size();
    }
    // Neighbouring letters whose bitmaps share a column: the second is blended.
    EXPECT_LE(blended, typed_letters + letters / 20) << what;
    // Every letter copied or blended, besides one copied box per label.
    EXPECT_GE(copied + blended, letters) << what;
  }
}

// Drawing into memory the display provides must give the very bytes of the canvas path, also
// where that memory still holds an older frame.
TEST_F(GridFrame, FramesDrawnIntoProvidedMemoryMatchTheirOwnCanvases) {
  Config defaults;
  config.ui = defaults.ui;
  config.ui.show_action_hints = true;
  outputs = {OutputRecord{"A", 0, 0, 600, 360}, OutputRecord{"B", 600, 0, 301, 203}};
  overlays = configured(outputs);
  const GridRegion regions[] = {{"A", 0, 0, 600, 360}, {"B", 0, 0, 301, 203}};
  struct Case {
    const char* what;
    std::string typed;
    std::optional<MouseFrameState> mouse;
    std::optional<GridPoint> pointer_target;
  };
  const Case cases[] = {
      {"grid on two outputs", "", std::nullopt, std::nullopt},
      {"a letter typed", "a", std::nullopt, std::nullopt},
      {"a selection with its hint panel", "ab", std::nullopt, std::nullopt},
      {"mouse frame with its ring", "", MouseFrameState{}, GridPoint{"B", 150, 100}},
      {"scroll frame", "", MouseFrameState{.scroll = true}, std::nullopt},
  };
  for (const Case& c : cases) {
    session_ = *start_grid_session(regions, config, GridOptions{}, false);
    for (char letter : c.typed) type_label_letter(session(), std::string(1, letter));
    FrameInput in = input();
    in.mouse = c.mouse;
    in.pointer_target = c.pointer_target;
    in.focused_output = "A";

    auto frames = render_frames(text, in);
    ASSERT_TRUE(frames) << c.what;
    const FramePlan plan = plan_frames(in);
    ASSERT_EQ(plan.frames.size(), frames->size()) << c.what;
    ASSERT_FALSE(frames->empty()) << c.what;
    for (std::size_t i = 0; i < frames->size(); ++i) {
      const PlannedFrame& planned = plan.frames[i];
      const OverlayFrame& own = (*frames)[i];
      EXPECT_EQ(planned.output->name, own.output) << c.what;
      ASSERT_EQ(planned.width, own.width) << c.what;
      ASSERT_EQ(planned.height, own.height) << c.what;
      std::vector<std::uint8_t> memory(std::size_t{planned.width} * planned.height * 4, 0xa5);
      {
        auto canvas = Canvas::wrap(memory, planned.width, planned.height, planned.start);
        ASSERT_TRUE(canvas) << c.what;
        draw_frame(text, in, plan, planned, *canvas);
      }
      std::size_t differing = 0;
      for (std::size_t b = 0; b < memory.size(); ++b) differing += memory[b] != own.pixels[b];
      EXPECT_EQ(differing, 0u) << c.what << ", output " << own.output;
    }
  }
}

TEST(CanvasWrap, RefusesWhatCreateRefusesAndMemoryOfAnotherSize) {
  std::vector<std::uint8_t> memory(16 * 4);
  EXPECT_TRUE(Canvas::wrap(memory, 4, 4));
  EXPECT_TRUE(Canvas::wrap(memory, 16, 1));
  struct Case {
    std::size_t bytes;
    std::uint32_t width, height;
    bool size_accepted;  // only the memory's length is wrong
  };
  const Case refused[] = {
      {64, 0, 16, false}, {64, 4, 0, false}, {64, 40000, 1, false},
      {60, 4, 4, true},   {68, 4, 4, true},
  };
  for (const Case& c : refused) {
    std::vector<std::uint8_t> other(c.bytes);
    auto canvas = Canvas::wrap(other, c.width, c.height);
    ASSERT_FALSE(canvas) << c.width << "x" << c.height << " over " << c.bytes;
    EXPECT_EQ(canvas.error(), RenderError::allocation(c.width, c.height));
    EXPECT_EQ(Canvas::check_size(c.width, c.height).has_value(), c.size_accepted);
  }
  // A transparent start clears what the memory held; the canvas draws on the caller's bytes.
  std::fill(memory.begin(), memory.end(), std::uint8_t{0x7f});
  auto canvas = Canvas::wrap(memory, 4, 4);
  ASSERT_TRUE(canvas);
  EXPECT_TRUE(std::all_of(memory.begin(), memory.end(), [](std::uint8_t b) { return b == 0; }));
  fill_canvas(*canvas, Color{255, 0, 0, 255});
  (void)canvas->pixels();
  EXPECT_EQ(memory[2], 255) << "red lands in the third byte (B, G, R, A)";
  EXPECT_EQ(canvas->release_pixels().size(), memory.size());
}

}  // namespace
}  // namespace tarvik

// Mouse-mode frames: the badge, the ring at the last pointer target and the action hints.
#include "render/frame.h"

#include <gtest/gtest.h>

#include "grid_frame.h"
#include "mode/labels.h"
#include "render_support.h"

namespace tarvik {
namespace {

using testing::configured;
using testing::Pixel;

class MouseFrame : public GridFrame {
 protected:
  MouseFrame() {
    config.ui.badge_background = Color{0, 0, 255, 255};
    config.ui.badge_border = Color{255, 0, 255, 255};
    config.ui.badge_border_width = 2;
    config.ui.target_ring = Color{255, 128, 0, 255};
    config.ui.show_action_hints = true;
    outputs = {OutputRecord{"A", 0, 0, 600, 360}, OutputRecord{"B", 600, 0, 800, 400}};
    overlays = configured(outputs);
  }

  FrameInput mouse_input(bool scroll = false) {
    FrameInput in{.config = config, .outputs = outputs, .overlays = overlays};
    in.mouse = MouseFrameState{.scroll = scroll};
    in.focused_output = "A";
    return in;
  }
};

TEST_F(MouseFrame, BadgeNamesTheModeInItsBox) {
  const float s = config.ui.font_size;
  const auto box_width = [&](std::string_view label) {
    return static_cast<std::uint32_t>(std::ceil(text.measure_text(label, s) + 24));
  };
  const std::uint32_t box_height = static_cast<std::uint32_t>(std::ceil(1.8f * s));
  const std::uint32_t mouse_width = box_width("MOUSE");
  ASSERT_GT(box_width("SCROLL  u/e  y/o"), mouse_width + 10);

  const OverlayFrame mouse = frame(mouse_input());
  EXPECT_EQ(mouse.output, "A");
  EXPECT_EQ(at(mouse, 14, 14), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(at(mouse, 12 + mouse_width - 2, 12 + box_height - 2), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(at(mouse, 12 + mouse_width + 2, 20), Pixel{});
  EXPECT_EQ(at(mouse, 20, 12 + box_height + 2), Pixel{});
  EXPECT_EQ(at(mouse, 11, 20), (Pixel{255, 0, 255, 255}));  // the border, centred on the edge
  EXPECT_EQ(at(mouse, 12, 20), (Pixel{255, 0, 255, 255}));
  EXPECT_EQ(at(mouse, 5, 5), Pixel{});  // no background in mouse mode

  const OverlayFrame scroll = frame(mouse_input(true));
  EXPECT_EQ(at(scroll, 12 + mouse_width + 4, 14), (Pixel{0, 0, 255, 255}));

  config.ui.show_badge = false;
  EXPECT_EQ(at(frame(mouse_input()), 14, 14), Pixel{});
}

TEST_F(MouseFrame, RingMarksTheLastPointerTargetOnItsOutput) {
  FrameInput in = mouse_input();
  in.pointer_target = GridPoint{"B", 300, 200};
  const OverlayFrame f = frame(in);
  EXPECT_EQ(f.output, "B");
  EXPECT_EQ(f.width, 800u);
  EXPECT_EQ(f.height, 400u);
  for (auto [x, y] : {std::pair{316u, 200u}, {284u, 200u}, {300u, 184u}, {300u, 216u}}) {
    const Pixel p = at(f, x, y);
    EXPECT_GT(p.a, 200) << x << "," << y;
    EXPECT_GT(p.r, p.b) << x << "," << y;
  }
  EXPECT_EQ(at(f, 300, 200), Pixel{});
  EXPECT_EQ(at(f, 308, 200), Pixel{});

  config.ui.show_target_ring = false;
  EXPECT_EQ(at(frame(in), 316, 200), Pixel{});
}

TEST_F(MouseFrame, HintsSitInTheLowerLeftCornerOfPlainMouseModeOnly) {
  const auto panel_corner = [&](const OverlayFrame& f) {
    return at(f, 18 + 3, f.height - 18 - 3);
  };
  EXPECT_EQ(panel_corner(frame(mouse_input())), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(panel_corner(frame(mouse_input(true))), Pixel{});
  config.ui.show_action_hints = false;
  EXPECT_EQ(panel_corner(frame(mouse_input())), Pixel{});
}

TEST_F(MouseFrame, IsDrawnOnlyWhereAConfiguredOverlayShowsIt) {
  FrameInput in = mouse_input();
  overlays[0].configured = false;
  EXPECT_TRUE(render_frames(text, in)->empty());
  in.focused_output = "";
  EXPECT_TRUE(render_frames(text, in)->empty());
  in.pointer_target = GridPoint{"B", 1, 1};
  EXPECT_EQ(render_frames(text, in)->size(), 1u);
  in.pointer_target = GridPoint{"gone", 1, 1};
  in.focused_output = "B";
  EXPECT_TRUE(render_frames(text, in)->empty());  // the target's output decides

  outputs[1].height = 0;
  in.pointer_target = GridPoint{"B", 1, 1};
  auto frames = render_frames(text, in);
  ASSERT_FALSE(frames);
  EXPECT_EQ(frames.error(), RenderError::allocation(800, 0));
}

}  // namespace
}  // namespace tarvik

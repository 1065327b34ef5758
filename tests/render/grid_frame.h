// The frame tests' common ground: one output cut into a known grid, and the one frame a redraw
// gives for it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "render/frame.h"
#include "render_support.h"

namespace tarvik {

// A 600 x 360 output cut into 6 x 6 cells of 100 x 60 labelled aa .. bj; "ba" is the cell at
// (200, 240), index 26.
class GridFrame : public ::testing::Test {
 protected:
  GridFrame() {
    config.grid.root_min_tile_width = 100;
    config.grid.root_min_tile_height = 60;
  }

  GridSession& session() {
    if (!session_) session_ = testing::session_over("DP-1", 600, 360, config, capture_available);
    return *session_;
  }

  FrameInput input() {
    return FrameInput{.config = config, .outputs = outputs, .overlays = overlays,
                      .session = &session()};
  }

  // The one frame of a redraw.
  OverlayFrame frame() { return frame(input()); }
  OverlayFrame frame(const FrameInput& in) {
    auto frames = render_frames(text, in);
    if (!frames) ADD_FAILURE() << frames.error().message();
    if (!frames || frames->size() != 1) {
      ADD_FAILURE() << "expected exactly one frame";
      return {};
    }
    return std::move(frames->front());
  }

  static testing::Pixel at(const OverlayFrame& f, std::uint32_t x, std::uint32_t y) {
    return testing::pixel_at(f.pixels, f.width, x, y);
  }

  Config config = testing::plain_config();
  bool capture_available = false;
  TextRenderer text = testing::embedded_text();
  std::vector<OutputRecord> outputs = testing::one_output("DP-1", 600, 360);
  std::vector<Overlay> overlays = testing::configured(outputs);
  std::optional<GridSession> session_;
};

}  // namespace tarvik

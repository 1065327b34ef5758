// Pixel density on the wlroots desktop: integer and fractional output scales, and captures of
// rotated outputs turned upright.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "fake-input-client-protocol.h"
#include "keyboard-shortcuts-inhibit-unstable-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "wlroots/layer_shell_protocol.h"
#include "wlroots/screencopy.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#include "wlroots/wlroots_desktop_support.h"

namespace tarvik {
namespace {

FakeOutput scaled_output(std::string name, std::int32_t x, std::int32_t scale,
                         std::int32_t transform = 0) {
  FakeOutput o = output(std::move(name), x, 1920, 1080);
  o.width = 1920 * scale;  // the mode is physical; xdg-output gives the logical size
  o.height = 1080 * scale;
  o.scale = scale;
  o.transform = transform;
  return o;
}

// The requests that went to the surface of the overlay whose layer surface was made n-th.
std::vector<std::string> surface_requests(const FakeCompositor& compositor, std::size_t n,
                                          const std::string& prefix) {
  const auto layers = compositor.requests_matching("zwlr_layer_shell_v1.get_layer_surface");
  if (n >= layers.size()) return {};
  const std::string& line = layers[n];
  const std::size_t at = line.find("wl_surface@") + std::string("wl_surface@").size();
  const std::string target = " #" + line.substr(at, digits_at(line, at));
  std::vector<std::string> matching;
  for (const std::string& request : compositor.requests_matching(prefix)) {
    if (request.ends_with(target)) matching.push_back(without_ids(request));
  }
  return matching;
}

TEST_F(WlrootsDesktopTest, EachOverlayTakesItsOutputsIntegerScaleAsItsBufferScale) {
  compositor.add_standard_globals();
  compositor.add_seat(FakeSeat{"seat0", 3});
  compositor.add_output(scaled_output("DP-1", 0, 2));
  compositor.add_output(scaled_output("DP-2", 1920, 1));
  ASSERT_TRUE(start());
  EXPECT_THAT(display->overlays().outputs(),
              ElementsAre(OutputRecord{"DP-1", 0, 0, 1920, 1080, 2},
                          OutputRecord{"DP-2", 1920, 0, 1920, 1080, 1}));
  ASSERT_EQ(display->overlays().overlay_states().size(), 2u);
  EXPECT_EQ(display->overlays().overlay_states()[0].scale, 2.0);
  EXPECT_EQ(display->overlays().overlay_states()[1].scale, 1.0);
  EXPECT_EQ(display->overlays().overlay_states()[0].width, 1920u) << "the surface stays logical";
  EXPECT_TRUE(compositor.requests_matching("wp_viewporter").empty());

  // The physical frame on DP-1 is announced at scale 2 once, before its first attach; DP-2's
  // frames stay at the default scale and send nothing.
  ASSERT_TRUE(display->overlays().present("DP-1", {}, 3840, 2160));
  ASSERT_TRUE(display->overlays().present("DP-1", {}, 3840, 2160));
  ASSERT_TRUE(display->overlays().present("DP-2", {}, 1920, 1080));
  sync();
  EXPECT_THAT(surface_requests(compositor, 0, "wl_surface."),
              ::testing::IsSupersetOf({"wl_surface.set_buffer_scale 2"}));
  const auto dp1 = surface_requests(compositor, 0, "wl_surface.");
  const auto scale_at = std::find(dp1.begin(), dp1.end(), "wl_surface.set_buffer_scale 2");
  const auto is_attach = [](const std::string& r) { return r.starts_with("wl_surface.attach"); };
  // The first attach is the pixel parked at the first configure; the next is the frame's.
  const auto parked_at = std::find_if(dp1.begin(), dp1.end(), is_attach);
  ASSERT_NE(parked_at, dp1.end());
  const auto attach_at = std::find_if(parked_at + 1, dp1.end(), is_attach);
  EXPECT_LT(parked_at, scale_at);
  EXPECT_LT(scale_at, attach_at);
  EXPECT_EQ(std::count(dp1.begin(), dp1.end(), "wl_surface.set_buffer_scale 2"), 1);
  EXPECT_TRUE(surface_requests(compositor, 1, "wl_surface.set_buffer_scale").empty());

  // The parked pixel is one logical pixel at scale 1, or the compositor would refuse a buffer
  // smaller than its scale.
  ASSERT_TRUE(display->overlays().park_overlays({}));
  sync();
  EXPECT_THAT(surface_requests(compositor, 0, "wl_surface.set_buffer_scale"),
              ElementsAre("wl_surface.set_buffer_scale 2", "wl_surface.set_buffer_scale 1"));
}

TEST_F(WlrootsDesktopTest, AScaleChangeIsAnOutputChange) {
  compositor.add_standard_globals();
  compositor.add_seat(FakeSeat{"seat0", 3});
  primary = compositor.add_output(scaled_output("DP-1", 0, 1));
  ASSERT_TRUE(start());
  // Same logical size, new scale: the overlays are rebuilt at the new density.
  compositor.update_output(primary, scaled_output("DP-1", 0, 2));
  sync();
  EXPECT_EQ(events.cancels, 1);
  EXPECT_EQ(compositor.requests_matching("zwlr_layer_shell_v1.get_layer_surface").size(), 2u);
  ASSERT_EQ(display->overlays().overlay_states().size(), 1u);
  EXPECT_EQ(display->overlays().overlay_states()[0].scale, 2.0);
}

TEST_F(WlrootsDesktopTest, AFractionalScaleDrawsThroughTheViewportAtTheLogicalSize) {
  compositor.add_standard_globals();
  compositor.add_fractional_scaling();
  compositor.add_seat(FakeSeat{"seat0", 3});
  // wlroots rounds a fractional output scale up for wl_output.scale.
  compositor.add_output(scaled_output("DP-1", 0, 2));
  ASSERT_TRUE(start());
  EXPECT_EQ(compositor.requests_matching("wp_viewporter.get_viewport").size(), 1u);
  EXPECT_EQ(
      compositor.requests_matching("wp_fractional_scale_manager_v1.get_fractional_scale").size(),
      1u);
  EXPECT_EQ(display->overlays().overlay_states()[0].scale, 2.0)
      << "the output's scale until one is preferred";

  const int redraws = events.redraws;
  compositor.send_preferred_scale(180);
  sync();
  EXPECT_EQ(display->overlays().overlay_states()[0].scale, 1.5);
  EXPECT_EQ(events.redraws, redraws + 1) << "a new density is drawn again";
  compositor.send_preferred_scale(180);
  sync();
  EXPECT_EQ(events.redraws, redraws + 1) << "the same scale again changes nothing";

  ASSERT_TRUE(display->overlays().present("DP-1", {}, 2880, 1620));
  ASSERT_TRUE(display->overlays().present("DP-1", {}, 2880, 1620));
  ASSERT_TRUE(display->overlays().park_overlays({}));
  sync();
  // The buffer keeps scale 1; the viewport shows the pixel parked at the first configure, the
  // frames at the logical size, then the parked pixel again.
  EXPECT_TRUE(compositor.requests_matching("wl_surface.set_buffer_scale").empty());
  EXPECT_THAT(compositor.requests_matching("wp_viewport.set_destination"),
              ElementsAre(StartsWith("wp_viewport.set_destination 1 1"),
                          StartsWith("wp_viewport.set_destination 1920 1080"),
                          StartsWith("wp_viewport.set_destination 1 1")));
  EXPECT_THAT(compositor.requests_matching("wl_shm_pool.create_buffer"),
              ::testing::Contains(HasSubstr(" 2880 1620 11520 ")));
}

TEST_F(WlrootsDesktopTest, FractionalScalingNeedsBothGlobals) {
  compositor.add_standard_globals();
  compositor.add_global(&wp_viewporter_interface, 1);
  compositor.add_seat(FakeSeat{"seat0", 3});
  compositor.add_output(scaled_output("DP-1", 0, 2));
  ASSERT_TRUE(start());
  EXPECT_TRUE(compositor.requests_matching("wp_viewporter.get_viewport").empty());
  ASSERT_TRUE(display->overlays().present("DP-1", {}, 3840, 2160));
  sync();
  EXPECT_EQ(compositor.requests_matching("wl_surface.set_buffer_scale 2").size(), 1u);
}

// On a rotated or mirrored output the copied pixels are turned by its transform; the capture
// handed on is upright, in the orientation of the logical coordinates.
class RotatedCaptureTest : public WlrootsDesktopTest {};

TEST_F(RotatedCaptureTest, TheCaptureIsTurnedUpright) {
  compositor.add_standard_globals();
  compositor.add_seat(FakeSeat{"seat0", 3});
  FakeOutput rotated = output("DP-1", 0, 2, 4);  // logical 2 x 4 on a 4 x 2 panel
  rotated.width = 4;
  rotated.height = 2;
  rotated.transform = 1;  // 90
  compositor.add_output(rotated);
  ASSERT_TRUE(start());
  ASSERT_TRUE(display->screen_capture()->request_capture("DP-1", 3, CaptureUse::Lens));
  sync();
  compositor.describe_frame({{shm_format::abgr8888, 4, 2, 16}});
  sync();
  ASSERT_TRUE(compositor.frame_copy_requested());
  // Buffer pixels numbered 1..8 row by row (red channel).
  std::vector<std::uint8_t> bytes;
  for (std::uint8_t n = 1; n <= 8; ++n) bytes.insert(bytes.end(), {n, 0, 0, 255});
  compositor.finish_frame(bytes, 0);
  sync();
  ASSERT_EQ(events.captures.size(), 1u);
  const auto& result = events.captures[0].result;
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->width, 2u);
  EXPECT_EQ(result->height, 4u);
  std::vector<std::uint8_t> reds;
  for (std::size_t i = 0; i < result->pixels.size(); i += 4) reds.push_back(result->pixels[i]);
  // The panel's left column is the top row of the picture, read from the bottom up.
  EXPECT_EQ(reds, (std::vector<std::uint8_t>{5, 1, 6, 2, 7, 3, 8, 4}));
}

}  // namespace
}  // namespace tarvik

// Screen capture on the wlroots desktop: screencopy frames into the capture pool, converted for
// their use, and captures that fail or are cancelled.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wayland-client.h>

#include <string>
#include <vector>

#include "wlr-screencopy-unstable-v1-client-protocol.h"

#include "wlroots/wlroots_desktop_support.h"

namespace tarvik {
namespace {

class CaptureTest : public WlrootsDesktopTest {
 protected:
  void SetUp() override {
    compositor.add_standard_globals();
    compositor.add_seat(FakeSeat{"seat0", 3});
    compositor.add_output(output("DP-1", 0, 4, 2));
    ASSERT_TRUE(start());
    ASSERT_TRUE(display->screen_capture()->request_capture("DP-1", 7, CaptureUse::Lens));
    sync();
  }
};

TEST_F(CaptureTest, CopiesIntoTheCapturePoolAndConvertsToRgba) {
  // The overlay was cleared first so the copy shows the desktop.
  auto created = compositor.requests_matching("wl_shm_pool.create_buffer");
  ASSERT_FALSE(created.empty());
  // xrgb8888 first, then argb8888 (with padded rows): the later description wins.
  compositor.describe_frame({{1, 2, 2, 8}, {0, 2, 2, 12}});
  sync();
  ASSERT_TRUE(compositor.frame_copy_requested());
  EXPECT_EQ(compositor.requests_matching("wl_shm_pool.create_buffer").size(), created.size() + 1);
  EXPECT_THAT(compositor.requests_matching("wl_shm_pool.create_buffer").back(),
              HasSubstr(" 2 2 12 0 "));
  // Rows bottom to top (y_invert), blue-green-red-alpha in memory.
  compositor.finish_frame({1,  2,  3,  4,  5,  6,  7,  8,  0, 0, 0, 0,  //
                           11, 12, 13, 14, 15, 16, 17, 18, 0, 0, 0, 0},
                          1);
  sync();
  ASSERT_EQ(events.captures.size(), 1u);
  const auto& capture = events.captures[0];
  EXPECT_EQ(capture.output, "DP-1");
  EXPECT_EQ(capture.serial, 7u);
  ASSERT_TRUE(capture.result) << capture.result.error();
  EXPECT_EQ(capture.result->width, 2u);
  EXPECT_EQ(capture.result->height, 2u);
  EXPECT_EQ(capture.result->logical_width, 4u);
  EXPECT_EQ(capture.result->logical_height, 2u);
  EXPECT_EQ(capture.result->pixels,
            (std::vector<std::uint8_t>{13, 12, 11, 14, 17, 16, 15, 18, 3, 2, 1, 4, 7, 6, 5, 8}));
  EXPECT_EQ(compositor.requests_matching("zwlr_screencopy_frame_v1.destroy").size(), 1u);
}

TEST_F(CaptureTest, FinishesWithNothingWithoutAnAcceptedFormatOrWhenTheCopyFails) {
  compositor.describe_frame({{0x34325241, 2, 2, 8}});  // RA24 only
  sync();
  EXPECT_FALSE(compositor.frame_copy_requested());
  ASSERT_EQ(events.captures.size(), 1u);
  EXPECT_FALSE(events.captures[0].result);

  ASSERT_TRUE(display->screen_capture()->request_capture("DP-1", 8, CaptureUse::Lens));
  sync();
  compositor.describe_frame({{0x34324258, 2, 2, 8}});  // XB24
  sync();
  ASSERT_TRUE(compositor.frame_copy_requested());
  compositor.fail_frame();
  sync();
  ASSERT_EQ(events.captures.size(), 2u);
  EXPECT_EQ(events.captures[1].serial, 8u);
  EXPECT_FALSE(events.captures[1].result);
}

TEST_F(CaptureTest, ACancelledCaptureIsNeverReported) {
  compositor.describe_frame({{0, 2, 2, 8}});
  sync();
  display->screen_capture()->cancel_captures();
  sync();
  EXPECT_TRUE(events.captures.empty());
  EXPECT_EQ(compositor.requests_matching("zwlr_screencopy_frame_v1.destroy").size(), 1u);
  // Parking keeps the capture pool's memory for the next capture, or gives it back when told.
  const std::size_t used = display->capture_pool_length();
  EXPECT_GT(used, kIdlePoolBytes);
  ASSERT_TRUE(display->overlays().park_overlays({}));
  EXPECT_EQ(display->capture_pool_length(), used);
  ASSERT_TRUE(display->overlays().keep_memory_when_idle(false));
  ASSERT_TRUE(display->overlays().park_overlays({}));
  EXPECT_EQ(display->capture_pool_length(), kIdlePoolBytes);
}

}  // namespace
}  // namespace tarvik

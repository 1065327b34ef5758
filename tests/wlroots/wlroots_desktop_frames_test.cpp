// The wlroots desktop's overlays: one per output, the frames presented on them and the buffers
// they come from, parking, and the frame pool's memory.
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

TEST_F(WlrootsDesktopTest, CreatesOneClickThroughOverlayPerOutputInListOrder) {
  compositor.add_standard_globals();
  compositor.add_seat(FakeSeat{"seat0", 3});
  compositor.add_output(output("DP-2", 1920, 1280, 1024));
  compositor.add_output(output("DP-1", 0));
  ASSERT_TRUE(start());
  ASSERT_EQ(display->overlays().overlay_states().size(), 2u);
  EXPECT_EQ(display->overlays().overlay_states()[0].name, "DP-1");
  EXPECT_EQ(display->overlays().overlay_states()[1].name, "DP-2");
  EXPECT_TRUE(display->overlays().overlay_states()[0].configured);

  auto all = compositor.requests();
  auto first = std::find_if(all.begin(), all.end(), [](const std::string& line) {
    return line.starts_with("zwlr_layer_shell_v1.get_layer_surface");
  });
  ASSERT_NE(first, all.end());
  std::vector<std::string> sequence;
  for (auto it = first; it != all.end() && sequence.size() < 9; ++it) {
    sequence.push_back(without_ids(*it));
  }
  EXPECT_THAT(sequence, ElementsAre("zwlr_layer_shell_v1.get_layer_surface zwlr_layer_surface_v1 "
                                    "wl_surface wl_output 3 tarvik",
                                    "zwlr_layer_surface_v1.set_anchor 15",
                                    "zwlr_layer_surface_v1.set_exclusive_zone -1",
                                    "zwlr_layer_surface_v1.set_keyboard_interactivity 0",
                                    "zwlr_layer_surface_v1.set_size 1920 1080",
                                    "wl_compositor.create_region wl_region",
                                    "wl_surface.set_input_region wl_region", "wl_region.destroy",
                                    "wl_surface.commit"));
}

TEST_F(WlrootsDesktopTest, PresentingNeedsAConfiguredOverlay) {
  standard();
  compositor.set_configure_layer_surfaces(false);
  ASSERT_TRUE(start());
  EXPECT_FALSE(display->overlays().overlay_states()[0].configured);
  EXPECT_EQ(display->overlays().present("DP-1", {}, 1920, 1080).error(),
            "overlay for output DP-1 is unavailable");
  EXPECT_EQ(display->overlays().present("HDMI-A-1", {}, 10, 10).error(),
            "overlay for output HDMI-A-1 is unavailable");
  EXPECT_EQ(display->keyboard().capture_keyboard("DP-1", false).error(),
            "overlay for output DP-1 is unavailable");
  EXPECT_EQ(events.redraws, 0);
}

TEST_F(WlrootsDesktopTest, NeverOverwritesABufferTheCompositorStillHolds) {
  compositor.add_standard_globals();
  compositor.add_seat(FakeSeat{"seat0", 3});
  compositor.add_output(output("DP-1", 0, 4, 2));
  ASSERT_TRUE(start());
  std::vector<std::uint8_t> first(4 * 2 * 4, 0x11);
  std::vector<std::uint8_t> second(4 * 2 * 4, 0x22);
  ASSERT_TRUE(display->overlays().present("DP-1", first, 4, 2));
  ASSERT_TRUE(display->overlays().present("DP-1", second, 4, 2));
  sync();
  // The frames' buffers, not the parked pixel of the first configure.
  const auto frames = [&] {
    auto lines = compositor.requests_matching("wl_shm_pool.create_buffer");
    std::erase_if(lines, [](const std::string& line) {
      return line.find(" 4 2 16 0 ") == std::string::npos;
    });
    return lines;
  };
  auto created = frames();
  ASSERT_EQ(created.size(), 2u);
  // "wl_buffer@ID OFFSET ...": the new buffer's id and its offset in the pool.
  auto id = [](const std::string& line) {
    const std::size_t at = line.find("wl_buffer@") + std::string("wl_buffer@").size();
    const std::size_t offset = at + digits_at(line, at) + 1;
    return std::pair{static_cast<std::uint32_t>(std::stoul(line.substr(at))),
                     std::stoul(line.substr(offset))};
  };
  EXPECT_NE(id(created[0]).second, id(created[1]).second) << "same slot twice";
  EXPECT_EQ(compositor.buffer_bytes(id(created[0]).first), first);
  EXPECT_EQ(compositor.buffer_bytes(id(created[1]).first), second);
  EXPECT_EQ(display->overlays().present("DP-1", std::vector<std::uint8_t>(3), 4, 2).error(),
            "frame for output DP-1 has 3 bytes; expected 32");

  // Once the compositor releases a buffer, its slot is used again.
  compositor.set_release_buffers(true);
  ASSERT_TRUE(display->overlays().present("DP-1", first, 4, 2));  // releases the second buffer
  sync();
  ASSERT_TRUE(display->overlays().present("DP-1", second, 4, 2));
  sync();
  created = frames();
  ASSERT_EQ(created.size(), 4u);
  EXPECT_EQ(id(created[3]).second, id(created[1]).second);
}

// A frame drawn into the target's memory is what the compositor reads; a target given up
// for a newer one of the same output is destroyed, never shown, and no longer held even where
// the newer one's memory lies in the same place.
TEST_F(WlrootsDesktopTest, FrameTargetsAreShownFromTheMemoryDrawnInto) {
  compositor.add_standard_globals();
  compositor.add_seat(FakeSeat{"seat0", 3});
  compositor.add_output(output("DP-1", 0, 4, 2));
  ASSERT_TRUE(start());
  EXPECT_EQ(display->overlays().frame_target("HDMI-A-1", 4, 2).error(),
            "overlay for output HDMI-A-1 is unavailable");
  EXPECT_EQ(display->overlays().frame_target("DP-1", 0, 2).error(), kBufferTooLarge);
  sync();
  compositor.clear_requests();

  auto abandoned = display->overlays().frame_target("DP-1", 4, 2);
  ASSERT_TRUE(abandoned);
  ASSERT_TRUE(display->overlays().holds_target(*abandoned));
  auto target = display->overlays().frame_target("DP-1", 4, 2);
  ASSERT_TRUE(target);
  EXPECT_FALSE(display->overlays().holds_target(*abandoned));
  EXPECT_TRUE(display->overlays().holds_target(*target));
  ASSERT_EQ(target->pixels.size(), 32u);
  for (std::size_t i = 0; i < target->pixels.size(); ++i) {
    target->pixels[i] = static_cast<std::uint8_t>(i);
  }
  const std::vector<std::uint8_t> drawn(target->pixels.begin(), target->pixels.end());
  FrameTarget shown_target;
  shown_target.output = target->output;
  shown_target.width = target->width;
  shown_target.height = target->height;
  shown_target.pixels = target->pixels;
  shown_target.serial = target->serial;
  ASSERT_TRUE(display->overlays().present_frame(std::move(*target)));
  EXPECT_FALSE(display->overlays().holds_target(shown_target))
      << "a presented target is the display's";
  EXPECT_EQ(display->overlays().present_frame(std::move(*abandoned)).error(),
            "overlay for output DP-1 is unavailable")
      << "only the latest target of an output can be shown";
  sync();
  auto created = compositor.requests_matching("wl_shm_pool.create_buffer");
  ASSERT_EQ(created.size(), 2u);
  const auto buffer_id = [](const std::string& line) {
    const std::size_t at = line.find("wl_buffer@");
    return static_cast<std::uint32_t>(std::stoul(line.substr(at + 10)));
  };
  EXPECT_EQ(compositor.buffer_bytes(buffer_id(created[1])), drawn);
  EXPECT_THAT(compositor.requests_matching("wl_buffer.destroy"),
              ElementsAre("wl_buffer.destroy #" + std::to_string(buffer_id(created[0]))));
  EXPECT_THAT(compositor.requests_matching("wl_surface.attach"),
              ElementsAre(StartsWith("wl_surface.attach wl_buffer@" +
                                     std::to_string(buffer_id(created[1])))));
}

// Parking leaves one transparent pixel without keyboard on each overlay that showed more; the
// frame pool keeps its memory (ready for two frames per output from the start) unless told to
// give it back, in which case it goes back to its idle length.
TEST_F(WlrootsDesktopTest, ParkingLeavesOnePixelAndKeepsOrGivesBackTheFramePool) {
  compositor.add_standard_globals();
  compositor.add_seat(FakeSeat{"seat0", 3});
  compositor.add_output(output("DP-1"));
  compositor.add_output(output("DP-2", 1920));
  ASSERT_TRUE(start());
  const std::size_t ready = 2 * kReadyFramesPerOutput * 1920u * 1080 * 4;
  EXPECT_EQ(display->overlay_pool_length(), ready);
  for (const bool keep : {true, false}) {
    ASSERT_TRUE(display->overlays().keep_memory_when_idle(keep));
    ASSERT_TRUE(display->overlays().present("DP-1", {}, 1920, 1080));
    ASSERT_TRUE(display->overlays().present("DP-2", {}, 1920, 1080));
    ASSERT_TRUE(display->keyboard().capture_keyboard("DP-2", false));
    sync();
    compositor.clear_requests();
    ASSERT_TRUE(display->overlays().park_overlays({}));
    display->keyboard().release_keyboard();
    sync();
    EXPECT_EQ(display->overlay_pool_length(), keep ? ready : kIdlePoolBytes) << keep;
    EXPECT_EQ(display->parking_pool_length(), kParkedBytesPerOverlay) << keep;
    EXPECT_EQ(compositor.requests_matching("wl_shm.create_pool").size(), keep ? 0u : 1u) << keep;
    EXPECT_EQ(compositor.requests_matching("zwlr_layer_surface_v1.set_size 1 1").size(), 2u);
    EXPECT_EQ(compositor.requests_matching("wl_surface.damage_buffer 0 0 1 1").size(), 2u);
    EXPECT_EQ(
        compositor.requests_matching("zwlr_layer_surface_v1.set_keyboard_interactivity 0").size(),
        1u)
        << "DP-1 never had the keyboard";
    EXPECT_EQ(compositor.requests_matching("zwp_keyboard_shortcuts_inhibitor_v1.destroy").size(),
              1u);
    EXPECT_FALSE(display->keyboard().keyboard_capture_active());
  }
}

// Frames count as held from their commit until the compositor releases them.
TEST_F(WlrootsDesktopTest, FramesAreHeldUntilTheCompositorReleasesThem) {
  compositor.add_standard_globals();
  compositor.add_seat(FakeSeat{"seat0", 3});
  compositor.add_output(output("DP-1"));
  ASSERT_TRUE(start());
  EXPECT_FALSE(display->overlays().frames_held());
  auto target = display->overlays().frame_target("DP-1", 1920, 1080);
  ASSERT_TRUE(target);
  EXPECT_FALSE(display->overlays().frames_held()) << "a target being drawn is not held";
  ASSERT_TRUE(display->overlays().present_frame(std::move(*target)));
  sync();
  EXPECT_TRUE(display->overlays().frames_held());
  compositor.set_release_buffers(true);
  ASSERT_TRUE(display->overlays().park_overlays({}));  // the parked pixel replaces the frame
  sync();
  EXPECT_FALSE(display->overlays().frames_held());
}

// A mode in which the compositor held on to frames grows the kept pool; parking brings it back
// to its ready length, so that the idle footprint does not ratchet up session after session.
TEST_F(WlrootsDesktopTest, ParkingTrimsAKeptFramePoolThatGrewBackToItsReadyLength) {
  compositor.add_standard_globals();
  compositor.add_seat(FakeSeat{"seat0", 3});
  compositor.add_output(output("DP-1"));
  ASSERT_TRUE(start());
  const std::size_t ready = kReadyFramesPerOutput * 1920u * 1080 * 4;
  ASSERT_EQ(display->overlay_pool_length(), ready);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(display->overlays().present("DP-1", {}, 1920, 1080));
  sync();
  ASSERT_GT(display->overlay_pool_length(), ready) << "three held frames need more room";
  ASSERT_TRUE(display->overlays().park_overlays({}));
  sync();
  EXPECT_EQ(display->overlay_pool_length(), ready);
  // The frames the compositor still holds stay readable until released, and the next mode
  // draws into the ready pool without growing it.
  ASSERT_TRUE(display->overlays().present("DP-1", {}, 1920, 1080));
  EXPECT_EQ(display->overlay_pool_length(), ready);
}

// Only the keyboard changes: each overlay's size goes with the frame it shows.

}  // namespace
}  // namespace tarvik

// The wlroots desktop's outputs: the logical sizes it reads, the layout changes that rebuild
// the overlays and the pointer, and outputs unplugged under a mode.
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

TEST_F(WlrootsDesktopTest, FailsWhenNoOutputIsUsable) {
  compositor.add_standard_globals({"zxdg_output_manager_v1"});
  compositor.add_seat(FakeSeat{"seat0", 3});
  FakeOutput unnamed = output("x");
  unnamed.name.reset();
  compositor.add_output(unnamed, 3);
  auto started = start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(),
            "required Wayland global is unavailable: no Wayland output supplied usable geometry");
}

TEST_F(WlrootsDesktopTest, WithoutXdgOutputTheModeAndScaleGiveTheLogicalSize) {
  compositor.add_standard_globals({"zxdg_output_manager_v1"});
  compositor.add_seat(FakeSeat{"seat0", 3});
  FakeOutput scaled = output("DP-2", 0, 2560, 1440);
  scaled.x = 300;
  scaled.scale = 2;
  compositor.add_output(scaled);
  ASSERT_TRUE(start());
  EXPECT_THAT(display->overlays().outputs(),
              ElementsAre(OutputRecord{"DP-2", 300, 0, 1280, 720, 2}));
  ASSERT_TRUE(display->overlays().present("DP-2", {}, 1280, 720));
  sync();
  // Created at that size, parked (one pixel) by its first configure, then shown at that size.
  EXPECT_THAT(compositor.requests_matching("zwlr_layer_surface_v1.set_size"),
              ElementsAre(StartsWith("zwlr_layer_surface_v1.set_size 1280 720"),
                          StartsWith("zwlr_layer_surface_v1.set_size 1 1"),
                          StartsWith("zwlr_layer_surface_v1.set_size 1280 720")));
  EXPECT_THAT(compositor.requests_matching("wl_shm_pool.create_buffer"),
              ElementsAre(HasSubstr(" 0 1 1 4 0 "), HasSubstr(" 0 1280 720 5120 0 ")));
}

TEST_F(WlrootsDesktopTest, OnlyRealLayoutChangesRebuildTheOverlays) {
  standard();
  ASSERT_TRUE(start());
  auto layers = [&] {
    return compositor.requests_matching("zwlr_layer_shell_v1.get_layer_surface").size();
  };
  ASSERT_EQ(layers(), 1u);

  FakeOutput refreshed = output("DP-1");
  refreshed.refresh = 144000;
  compositor.update_output(primary, refreshed);
  sync();
  EXPECT_EQ(layers(), 1u);
  EXPECT_EQ(events.cancels, 0);

  compositor.update_output(primary, output("DP-1", 100));
  sync();
  EXPECT_EQ(layers(), 2u);
  EXPECT_EQ(events.cancels, 1);
  EXPECT_THAT(display->overlays().outputs(), ElementsAre(OutputRecord{"DP-1", 100, 0, 1920, 1080}));
  EXPECT_EQ(compositor.requests_matching("zwlr_layer_surface_v1.destroy").size(), 1u);
  EXPECT_EQ(compositor.requests_matching("zwlr_virtual_pointer_v1.destroy").size(), 1u);
  EXPECT_EQ(compositor.requests_matching("zwlr_virtual_pointer_manager_v1.create").size(), 2u);

  // The last output going away defers: the old list and overlays stay.
  compositor.remove_global(primary);
  sync();
  EXPECT_EQ(layers(), 2u);
  EXPECT_EQ(events.cancels, 1);
  EXPECT_EQ(display->overlays().outputs().size(), 1u);
  EXPECT_EQ(display->overlays().overlay_states().size(), 1u);

  // A new output rebuilds with it alone.
  compositor.add_output(output("HDMI-A-1"));
  sync();
  EXPECT_THAT(display->overlays().outputs(),
              ElementsAre(OutputRecord{"HDMI-A-1", 0, 0, 1920, 1080}));
  EXPECT_EQ(display->overlays().overlay_states().size(), 1u);
  EXPECT_EQ(events.cancels, 2);
}

TEST_F(WlrootsDesktopTest, AClosedOverlayRebuildsEverything) {
  standard();
  ASSERT_TRUE(start());
  compositor.close_layer_surfaces();
  sync();
  EXPECT_EQ(events.cancels, 1);
  EXPECT_EQ(compositor.requests_matching("zwlr_layer_shell_v1.get_layer_surface").size(), 2u);
  EXPECT_EQ(display->overlays().overlay_states().size(), 1u);
}

// Outputs unplugged under a mode. wlroots cannot remove a headless output, so these run here.
class OutputRemovalTest : public WlrootsDesktopTest {
 protected:
  void SetUp() override {
    compositor.add_standard_globals();
    seat = compositor.add_seat(FakeSeat{"seat0", 3});
    primary = compositor.add_output(output("DP-1", 0, 4, 2));
    secondary = compositor.add_output(output("DP-2", 4, 4, 2));
    ASSERT_TRUE(start());
    events.cancel_like_the_controller = [this] {
      display->screen_capture()->cancel_captures();
      display->keyboard().release_keyboard();
      ASSERT_TRUE(display->overlays().park_overlays({}));
    };
  }

  std::vector<std::string> overlay_names() const {
    std::vector<std::string> names;
    for (const auto& overlay : display->overlays().overlay_states()) names.push_back(overlay.name);
    return names;
  }

  FakeCompositor::GlobalId secondary = 0;
};

TEST_F(OutputRemovalTest, RemovingAnOutputEndsTheModeAndLeavesTheOthersUsable) {
  ASSERT_TRUE(display->keyboard().capture_keyboard("DP-2", false));
  ASSERT_TRUE(display->overlays().present("DP-2", {}, 4, 2));
  sync();
  compositor.remove_global(secondary);
  sync();
  EXPECT_EQ(events.cancels, 1);
  EXPECT_FALSE(display->keyboard().keyboard_capture_active());
  EXPECT_THAT(display->overlays().outputs(), ElementsAre(OutputRecord{"DP-1", 0, 0, 4, 2}));
  EXPECT_THAT(overlay_names(), ElementsAre("DP-1"));
  // A controller still holding the old output's name gets errors, not a stale surface.
  EXPECT_FALSE(display->overlays().present("DP-2", {}, 4, 2));
  EXPECT_EQ(display->screen_capture()->request_capture("DP-2", 3, CaptureUse::Lens).error(),
            "output DP-2 disappeared before capture");
  // The next mode on the remaining output works.
  ASSERT_TRUE(display->keyboard().capture_keyboard("DP-1", false));
  EXPECT_TRUE(display->overlays().present("DP-1", {}, 4, 2));
  // The removed output's wl_output is given back once nothing refers to it.
  sync();
  EXPECT_EQ(compositor.requests_matching("wl_output.release").size(), 1u);
}

TEST_F(OutputRemovalTest, ACaptureInFlightOnARemovedOutputIsDroppedWithTheMode) {
  // Memory given back when the mode ends shows that the capture's buffer was let go.
  ASSERT_TRUE(display->overlays().keep_memory_when_idle(false));
  ASSERT_TRUE(display->screen_capture()->request_capture("DP-2", 9, CaptureUse::Lens));
  sync();
  compositor.describe_frame({{0, 2, 2, 8}});
  sync();
  ASSERT_TRUE(compositor.frame_copy_requested());
  compositor.remove_global(secondary);
  sync();
  EXPECT_EQ(events.cancels, 1);
  // The frame is destroyed, so an answer the compositor still sends for it reaches nobody.
  EXPECT_EQ(compositor.requests_matching("zwlr_screencopy_frame_v1.destroy").size(), 1u);
  EXPECT_TRUE(events.captures.empty());
  EXPECT_EQ(display->capture_pool_length(), kIdlePoolBytes);
  // A capture of the remaining output still completes.
  ASSERT_TRUE(display->screen_capture()->request_capture("DP-1", 10, CaptureUse::Lens));
  sync();
  compositor.describe_frame({{0, 2, 2, 8}});
  sync();
  compositor.finish_frame({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, 0);
  sync();
  ASSERT_EQ(events.captures.size(), 1u);
  EXPECT_EQ(events.captures[0].output, "DP-1");
  EXPECT_EQ(events.captures[0].serial, 10u);
  EXPECT_TRUE(events.captures[0].result);
}

TEST_F(OutputRemovalTest, ACaptureFailingAfterTheLastOutputWentAwayIsReportedOnce) {
  // Both gone: the change is deferred, the mode and its capture stay, and the compositor's
  // failure of the frame is reported with its serial so the controller can end the lens.
  ASSERT_TRUE(display->screen_capture()->request_capture("DP-1", 11, CaptureUse::Lens));
  sync();
  compositor.remove_global(secondary);
  sync();
  ASSERT_EQ(events.cancels, 1);
  ASSERT_TRUE(display->screen_capture()->request_capture("DP-1", 12, CaptureUse::Lens));
  sync();
  compositor.remove_global(primary);
  sync();
  EXPECT_EQ(events.cancels, 1);
  EXPECT_THAT(overlay_names(), ElementsAre("DP-1"));
  compositor.fail_frame();
  sync();
  ASSERT_EQ(events.captures.size(), 1u);
  EXPECT_EQ(events.captures[0].serial, 12u);
  EXPECT_FALSE(events.captures[0].result);
}

TEST_F(OutputRemovalTest, OverlaysClosedWithTheLastOutputWaitForTheNextOne) {
  auto layers = [&] {
    return compositor.requests_matching("zwlr_layer_shell_v1.get_layer_surface").size();
  };
  compositor.remove_global(secondary);
  sync();
  ASSERT_EQ(events.cancels, 1);
  compositor.remove_global(primary);
  sync();
  const std::size_t before = layers();
  // What the compositor does to layer surfaces of an output it destroys. New ones on the dead
  // wl_output would be closed again at once, so none are made.
  compositor.close_layer_surfaces();
  sync();
  EXPECT_EQ(layers(), before);
  EXPECT_EQ(events.cancels, 2);
  ASSERT_EQ(display->overlays().overlay_states().size(), 1u);
  EXPECT_FALSE(display->overlays().overlay_states()[0].configured);
  EXPECT_FALSE(display->overlays().present("DP-1", {}, 4, 2));
  // The next output brings overlays back.
  compositor.add_output(output("HDMI-A-1", 0, 4, 2));
  // How many roundtrips the new output's description takes depends on when the compositor
  // thread sends it; a handful is plenty.
  for (int i = 0; i < 5 && layers() != before + 1; ++i) sync();
  EXPECT_EQ(layers(), before + 1);
  EXPECT_THAT(overlay_names(), ElementsAre("HDMI-A-1"));
  EXPECT_TRUE(display->overlays().present("HDMI-A-1", {}, 4, 2));
}

}  // namespace
}  // namespace tarvik

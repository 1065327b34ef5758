// The overlays' frames and memory, with the controller driving a WlrootsDesktop against the
// in-process compositor: how many buffers a mode start commits, what a configure redraws, what
// parking sends, and the frame pool kept ready between modes.
#include "wlroots/overlay_set.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wayland-client.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "config/config.h"
#include "kwin/fake_input.h"
#include "wayland/fake_compositor.h"
#include "wlroots/virtual_pointer.h"
#include "wlroots/wlroots_desktop.h"

namespace tarvik {
namespace {

// The pointer devices as the daemon offers them: the virtual pointer, else KWin's fake input.
constexpr BindPointerDevice kPointerDevices[] = {bind_virtual_pointer, bind_fake_input};

using fake::FakeCompositor;
using fake::FakeOutput;
using fake::FakeSeat;
using fake::side_by_side_output;

constexpr std::int32_t kWidth = 640;
constexpr std::int32_t kHeight = 360;
constexpr std::size_t kFrameBytes = std::size_t{kWidth} * kHeight * 4;

class FocusedOn final : public CompositorControl {
 public:
  std::expected<std::optional<std::string>, ControlError> focused_output() override {
    return std::optional<std::string>("DP-1");
  }
  ControlStatus cursor_set(const std::string&, std::int64_t, std::int64_t) override { return {}; }
  ControlStatus pointer_to_focused_window(const std::string&) override { return {}; }
  ControlStatus cursor_move(const std::string&, double, double) override { return {}; }
  ControlStatus cursor_button(const std::string&, PointerButton, bool) override { return {}; }
  ControlStatus cursor_click(const std::string&, PointerButton) override { return {}; }
  ControlStatus cursor_scroll(const std::string&, ScrollDirection, double) override { return {}; }
};

FakeOutput output(std::string name, std::int32_t x) {
  return side_by_side_output(std::move(name), x, kWidth, kHeight);
}

// Two outputs side by side and a compositor that, like wlroots, answers every commit with a
// configure; the daemon started as run_daemon starts it, with the controller on top.
class OverlayFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    compositor.add_standard_globals();
    compositor.add_seat(FakeSeat{"seat0", 3});
    compositor.add_output(output("DP-1", 0));
    compositor.add_output(output("DP-2", kWidth));
    compositor.start();
    compositor.set_release_buffers(true);
    auto connected = WlrootsDesktop::connect(
        std::nullopt,
        {.control = std::make_unique<FocusedOn>(), .pointer_devices = kPointerDevices});
    ASSERT_TRUE(connected) << connected.error().message();
    display = connected->get();
    ASSERT_TRUE(display->create_pools());
    loop = std::move(*EventLoop::create());
    display->start_tracking(*loop);
    auto created = App::create(std::move(*connected), Config{}, std::nullopt);
    ASSERT_TRUE(created) << created.error();
    app = std::move(*created);
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(display->dispatch_roundtrip());
    ASSERT_TRUE(display->choose_seat());
    ASSERT_TRUE(display->reconcile_outputs());
    display->create_virtual_pointer();
    display->create_overlays();
    ASSERT_TRUE(display->dispatch_roundtrip());
    compositor.set_configure_every_commit(true);
    settle();
    compositor.clear_requests();
  }

  // Until the configures answering the daemon's commits, and whatever the daemon does about
  // them, have gone back and forth.
  void settle() {
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(display->dispatch_roundtrip());
  }

  std::string request(Command command) {
    auto answer = app->handle_command(command);
    if (!answer) {
      app->cancel();
      return "error: " + answer.error();
    }
    settle();
    return *answer;
  }

  std::size_t count(const std::string& prefix) const {
    return compositor.requests_matching(prefix).size();
  }
  // "wl_shm_pool.create_buffer wl_buffer@ID OFFSET WIDTH HEIGHT ..."
  std::size_t full_size_buffers() const {
    const std::string size = " " + std::to_string(kWidth) + " " + std::to_string(kHeight) + " ";
    return static_cast<std::size_t>(
        std::ranges::count_if(compositor.requests_matching("wl_shm_pool.create_buffer"),
                              [&](const std::string& line) {
                                return line.find(size) != std::string::npos;
                              }));
  }

  FakeCompositor compositor;
  std::unique_ptr<EventLoop> loop;
  WlrootsDesktop* display = nullptr;
  std::unique_ptr<App> app;
};

command::Grid grid_on_all() {
  GridOptions options;
  options.scope = OutputScope::All;
  return command::Grid{options};
}

TEST_F(OverlayFramesTest, AGridOpensWithOneFullSizeBufferPerShownOverlay) {
  struct Case {
    const char* what;
    Command command;
    std::size_t shown;
  };
  const Case cases[] = {
      {"the focused output", command::Grid{}, 1},
      {"every output", grid_on_all(), 2},
      {"again, from the memory the first grids used", grid_on_all(), 2},
  };
  for (const Case& c : cases) {
    const std::size_t pool = display->overlay_pool_length();
    compositor.clear_requests();
    ASSERT_EQ(request(c.command), "grid active") << c.what;
    // The configures answering the new size and keyboard are acknowledged, not drawn again.
    EXPECT_EQ(full_size_buffers(), c.shown) << c.what;
    EXPECT_EQ(count("wl_surface.attach"), c.shown) << c.what;
    EXPECT_EQ(count("zwlr_layer_surface_v1.ack_configure"), count("wl_surface.commit")) << c.what;
    // Nothing parks on the way in, and nothing waits for fresh memory.
    EXPECT_EQ(count("zwlr_layer_surface_v1.set_size 1 1"), 0u) << c.what;
    EXPECT_EQ(count("wl_shm.create_pool"), 0u) << c.what;
    EXPECT_EQ(count("wl_shm_pool.resize"), 0u) << c.what;
    EXPECT_EQ(display->overlay_pool_length(), pool) << c.what;
    request(command::Cancel{});
  }
}

TEST_F(OverlayFramesTest, AModeChangeParksOnlyTheOverlaysTheNewModeLeavesOut) {
  ASSERT_EQ(request(grid_on_all()), "grid active");
  compositor.clear_requests();
  // Mouse mode draws on the focused output alone.
  ASSERT_EQ(request(command::Mouse{}), "mouse mode active");
  EXPECT_EQ(full_size_buffers(), 1u);
  EXPECT_EQ(count("zwlr_layer_surface_v1.set_size 1 1"), 1u) << "only DP-2 is parked";
  EXPECT_EQ(count("wl_surface.attach"), 2u) << "DP-1's frame and DP-2's pixel";
  // Still the same overlays: a mode change does not rebuild them.
  EXPECT_EQ(count("zwlr_layer_shell_v1.get_layer_surface"), 0u);
}

TEST_F(OverlayFramesTest, ParkingWhatIsParkedSendsNothing) {
  ASSERT_EQ(request(command::Grid{}), "grid active");
  compositor.clear_requests();
  request(command::Cancel{});
  EXPECT_EQ(count("zwlr_layer_surface_v1.set_size 1 1"), 1u) << "DP-2 was parked already";
  EXPECT_EQ(count("zwlr_layer_surface_v1.set_keyboard_interactivity 0"), 1u);
  compositor.clear_requests();
  request(command::Cancel{});
  EXPECT_EQ(compositor.requests(), std::vector<std::string>{});
}

// Keys after a grid opened: the frame goes into the other of two buffers, drawn where it
// differs, and only what changed is damaged; no buffer beyond the two is ever made.
TEST_F(OverlayFramesTest, KeysDrawIntoTwoBuffersAndDamageOnlyWhatChanged) {
  ASSERT_EQ(request(command::Grid{}), "grid active");
  const std::string whole = "wl_surface.damage_buffer 0 0 " + std::to_string(kWidth) + " " +
                            std::to_string(kHeight);
  struct Key {
    const char* name;
    std::uint32_t code;
  };
  const Key keys[] = {{"a", 30}, {"BackSpace", 14}, {"a", 30}, {"BackSpace", 14}, {"a", 30}};
  std::size_t buffers = 0;
  for (const Key& key : keys) {
    compositor.clear_requests();
    app->on_key(KeyEvent{key.name, key.code, false, false, {}});
    settle();
    EXPECT_EQ(count("wl_surface.attach"), 1u) << key.name;
    EXPECT_GE(count("wl_surface.damage_buffer"), 1u) << key.name;
    EXPECT_EQ(count(whole), 0u) << key.name << ": a letter changes some cells, not all";
    buffers += full_size_buffers();
  }
  EXPECT_EQ(buffers, 1u) << "the second buffer, then the two in turn";
  request(command::Cancel{});
}

// Kept (the default): room for the shown frame and the next one per output, faulted in before
// the first mode and kept between modes. Given back: the frame pool is as small as it gets
// between modes, grows for a mode and shrinks again after it.
TEST_F(OverlayFramesTest, TheFramePoolIsReadyBetweenModesUnlessItsMemoryIsGivenBack) {
  const std::size_t ready = 2 * kReadyFramesPerOutput * kFrameBytes;
  EXPECT_EQ(display->overlay_pool_length(), ready);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(request(grid_on_all()), "grid active");
    request(command::Cancel{});
    EXPECT_EQ(display->overlay_pool_length(), ready);
  }

  ASSERT_TRUE(display->overlays().keep_memory_when_idle(false));
  request(command::Cancel{});
  EXPECT_EQ(display->overlay_pool_length(), kIdlePoolBytes);
  ASSERT_EQ(request(grid_on_all()), "grid active");
  EXPECT_GE(display->overlay_pool_length(), 2 * kFrameBytes);
  request(command::Cancel{});
  EXPECT_EQ(display->overlay_pool_length(), kIdlePoolBytes);

  ASSERT_TRUE(display->overlays().keep_memory_when_idle(true));
  EXPECT_EQ(display->overlay_pool_length(), ready);
}

}  // namespace
}  // namespace tarvik

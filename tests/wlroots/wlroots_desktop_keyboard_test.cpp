// The seat keyboard of the wlroots desktop: keys delivered while captured, repeat, focus, and
// the keyboard asked for again after a press took it (KWin).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wayland-client.h>

#include <xkbcommon/xkbcommon.h>

#include <string>
#include <vector>

#include "fake-input-client-protocol.h"

#include "wlroots/wlroots_desktop_support.h"

namespace tarvik {
namespace {

std::string us_keymap() {
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_rule_names names{"evdev", "pc105", "us", "", ""};
  xkb_keymap* keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  std::string result(text);
  free(text);
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
  return result;
}

constexpr std::uint32_t kKeyA = 30;
constexpr std::uint32_t kKeyShift = 42;

class SeatKeyboardTest : public WlrootsDesktopTest {
 protected:
  void SetUp() override {
    standard();
    ASSERT_TRUE(start());
    ASSERT_TRUE(display->register_source(*loop));
    compositor.send_keymap(us_keymap());
    compositor.keyboard_enter_first_surface();
    sync();
  }

  // Runs the event loop for about `duration`.
  void run_for(std::chrono::milliseconds duration) {
    auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
      ASSERT_TRUE(loop->dispatch(std::chrono::milliseconds(5)));
    }
  }
};

TEST_F(SeatKeyboardTest, DeliversPressesAndReleasesOnlyWhileCaptured) {
  compositor.send_key(kKeyA, true);
  compositor.send_key(kKeyA, false);
  sync();
  EXPECT_TRUE(events.keys.empty()) << "no capture, no key events";

  ASSERT_TRUE(display->keyboard().capture_keyboard("DP-1", false));
  compositor.send_key(kKeyShift, true);
  compositor.send_modifiers(1, 0);  // Shift
  compositor.send_key(kKeyA, true);
  compositor.send_key(kKeyA, false);
  compositor.send_key(kKeyShift, false);
  compositor.send_modifiers(0, 0);
  compositor.send_modifiers(4, 0);  // Control
  compositor.send_key(kKeyA, true);
  compositor.send_modifiers(0, 0);
  sync();
  ASSERT_EQ(events.keys.size(), 5u);
  EXPECT_EQ(events.keys[0], (KeyEvent{"Shift_L", kKeyShift, false, false, {}, {}, {}}));
  // Shifted by the xkb state, with the name the key has without Shift for clicks with it.
  EXPECT_EQ(events.keys[1], (KeyEvent{"A", kKeyA, false, false, {}, {.shift = true}, "a"}));
  EXPECT_TRUE(events.keys[2].released);
  EXPECT_EQ(events.keys[3], (KeyEvent{"Shift_L", kKeyShift, true, false, {}, {}, {}}));
  // Control leaves no text: the key is named after its keysym, as without it.
  EXPECT_EQ(events.keys[4], (KeyEvent{"a", kKeyA, false, false, {}, {.control = true}, "a"}));
}

TEST_F(SeatKeyboardTest, RepeatsAHeldKeyAtTheAnnouncedRateUntilReleased) {
  ASSERT_TRUE(display->keyboard().capture_keyboard("DP-1", false));
  compositor.send_repeat_info(50, 100);  // every 20 ms after 100 ms
  compositor.send_key(kKeyA, true);
  sync();
  run_for(std::chrono::milliseconds(60));
  ASSERT_EQ(events.keys.size(), 1u) << "no repeat before the delay";
  run_for(std::chrono::milliseconds(240));
  compositor.send_key(kKeyA, false);
  sync();
  std::size_t repeats = std::count_if(events.keys.begin(), events.keys.end(),
                                      [](const KeyEvent& e) { return e.repeat; });
  // About (300 - 100) / 20 = 10 repeats; a loaded machine may fire late, never early.
  EXPECT_GE(repeats, 3u);
  EXPECT_LE(repeats, 11u);
  for (const KeyEvent& e : events.keys) {
    if (e.repeat) {
      EXPECT_EQ(e, (KeyEvent{"a", kKeyA, false, true, {}, {}, {}}));
    }
  }
  EXPECT_TRUE(events.keys.back().released);
  std::size_t total = events.keys.size();
  run_for(std::chrono::milliseconds(100));
  EXPECT_EQ(events.keys.size(), total) << "repeats stop with the release";
}

TEST_F(SeatKeyboardTest, ReportsKeyboardFocusBothWays) {
  compositor.keyboard_leave_first_surface();
  compositor.keyboard_enter_first_surface();
  sync();
  EXPECT_THAT(events.focus, ElementsAre(true, false, true));
}

// KWin moves the keyboard to the window under a press; the overlay asks for it back (its
// interactivity off, then exclusive again), once per press of the daemon's own, and only there.
struct TakeBackCase {
  const char* name;
  bool kwin;   // the compositor advertises org_kde_kwin_fake_input
  bool press;  // the daemon pressed a button before the leave
  int leaves;
  std::size_t asks;  // interactivity turned off and on again
};

class TakeBackTest : public SeatKeyboardTest, public ::testing::WithParamInterface<TakeBackCase> {
 protected:
  void SetUp() override {
    if (GetParam().kwin) compositor.add_global(&org_kde_kwin_fake_input_interface, 4);
    SeatKeyboardTest::SetUp();
  }
};

TEST_P(TakeBackTest, AsksForTheKeyboardAgainOnlyAfterItsOwnPressOnKWin) {
  const TakeBackCase& c = GetParam();
  ASSERT_TRUE(display->keyboard().capture_keyboard("DP-1", false));
  sync();
  compositor.clear_requests();
  if (c.press) {
    ASSERT_TRUE(display->pointer().press(PointerButton::Left));
  }
  for (int i = 0; i < c.leaves; ++i) {
    compositor.keyboard_leave_first_surface();
    sync();
    compositor.keyboard_enter_first_surface();
    sync();
  }
  std::vector<std::string> keyboard;
  for (const std::string& line : compositor.requests_matching("zwlr_layer_surface_v1.set_key")) {
    keyboard.push_back(line.substr(0, line.rfind(" #")));
  }
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < c.asks; ++i) {
    expected.push_back("zwlr_layer_surface_v1.set_keyboard_interactivity 0");
    expected.push_back("zwlr_layer_surface_v1.set_keyboard_interactivity 1");
  }
  EXPECT_EQ(keyboard, expected);
  // Each change has a commit of its own, or KWin never sees the interactivity turn on.
  if (c.asks > 0) {
    auto lines = compositor.requests();
    auto off = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.starts_with("zwlr_layer_surface_v1.set_keyboard_interactivity 0");
    });
    auto on = std::find_if(off, lines.end(), [](const std::string& l) {
      return l.starts_with("zwlr_layer_surface_v1.set_keyboard_interactivity 1");
    });
    EXPECT_TRUE(std::any_of(
        off, on, [](const std::string& l) { return l.starts_with("wl_surface.commit"); }));
    EXPECT_TRUE(std::any_of(
        on, lines.end(), [](const std::string& l) { return l.starts_with("wl_surface.commit"); }));
  }
  // Focus reports go on as they came; the controller's grace decides about the mode.
  EXPECT_EQ(std::count(events.focus.begin(), events.focus.end(), false), c.leaves);
}

INSTANTIATE_TEST_SUITE_P(Compositors, TakeBackTest,
                         ::testing::Values(TakeBackCase{"KWinAfterAPress", true, true, 1, 1},
                                           TakeBackCase{"KWinTwoLeavesAfterOnePress", true, true, 2,
                                                        1},
                                           TakeBackCase{"KWinWithoutAPress", true, false, 1, 0},
                                           TakeBackCase{"WlrootsAfterAPress", false, true, 1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SeatKeyboardTest, RateZeroDisablesRepeat) {
  ASSERT_TRUE(display->keyboard().capture_keyboard("DP-1", false));
  compositor.send_repeat_info(0, 10);
  compositor.send_key(kKeyA, true);
  sync();
  run_for(std::chrono::milliseconds(80));
  EXPECT_EQ(events.keys.size(), 1u);
}

}  // namespace
}  // namespace tarvik

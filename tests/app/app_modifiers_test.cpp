// Clicks with modifiers through the controller: the overlay gives the keyboard back, the
// modifiers go down just before the click and up just after, and on every path that ends the
// click early they still come up.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/app_support.h"

namespace tarvik::testing {
namespace {

using Calls = std::vector<std::string>;

// The cell "ia" of the 1920 x 1080 grid, centred on (816, 567).
std::unique_ptr<Harness> selected() {
  auto h = make_harness();
  EXPECT_TRUE(h->request(command::Grid{GridOptions{}}));
  h->type("ia");
  h->calls();
  return h;
}

KeyEvent with(std::string name, std::string plain, KeyModifiers modifiers) {
  KeyEvent event;
  event.name = std::move(name);
  event.code = 31;
  event.modifiers = modifiers;
  event.plain_name = std::move(plain);
  return event;
}

TEST(AppModifiers, AShiftClickLeavesTheModeThenHoldsShiftAroundTheClick) {
  struct Case {
    KeyEvent key;
    Calls held;
  };
  const Case cases[] = {
      {with("S", "s", {.shift = true}),
       {"set_modifiers shift", "click left", "set_modifiers none"}},
      {with("s", "s", {.control = true}),
       {"set_modifiers control", "click left", "set_modifiers none"}},
      {with("T", "t", {.shift = true, .alt = true}),
       {"set_modifiers shift alt", "click left", "click left", "click left",
        "set_modifiers none"}},
  };
  for (const Case& c : cases) {
    auto h = selected();
    h->app->on_key(c.key);
    EXPECT_EQ(h->calls(), concat({{"warp 816 567"}, cancel_calls(), c.held})) << c.key.name;
    EXPECT_EQ(h->app->mode(), ModeKind::Idle);
  }
}

TEST(AppModifiers, AFailedClickStillLetsTheModifiersGo) {
  auto h = selected();
  h->backend->failures["click"] = "Sway IPC error: Broken pipe (os error 32)";
  ::testing::internal::CaptureStderr();
  h->app->on_key(with("s", "s", {.control = true}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tarvik: Sway IPC error: Broken pipe (os error 32)\n");
  EXPECT_EQ(h->calls(), concat({{"warp 816 567"}, cancel_calls(),
                                {"set_modifiers control", "click left", 
                                 "set_modifiers none", "increment_input_generation",
                                 "release_keyboard", "park_overlays"}}));
}

TEST(AppModifiers, WithoutAVirtualKeyboardNothingIsClickedAndTheReasonIsPrinted) {
  auto h = selected();
  h->backend->virtual_keyboard = false;
  ::testing::internal::CaptureStderr();
  h->app->on_key(with("S", "s", {.shift = true}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tarvik: the compositor offers no virtual keyboard (zwp_virtual_keyboard_v1); clicks "
            "with modifiers are unavailable\n");
  const Calls calls = h->calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "click left"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "set_modifiers none"), 0);
}

}  // namespace
}  // namespace tarvik::testing

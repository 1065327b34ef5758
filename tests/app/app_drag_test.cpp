// Drags through the controller: the press at the first pick, the drop pick, the travel in timed
// steps and the release; and, on every other way a drag can end, the release where the button
// went down, so that nothing is left pressed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "app/app_support.h"
#include "app/drag.h"

namespace tarvik::testing {
namespace {

using Calls = std::vector<std::string>;

Command grid(GridAction action = GridAction::Choose) {
  GridOptions options;
  options.action = action;
  return command::Grid{options};
}

// On the 1920 x 1080 output: "ia" is centred on (816, 567), "ke" on (432, 729).
constexpr const char* kFrom = "ia";
constexpr const char* kTo = "ke";

// The button state the calls leave behind: every press of the left button needs a later
// release, and the last one must be a release.
bool left_button_down(const Calls& calls) {
  int down = 0;
  for (const std::string& call : calls) {
    if (call == "set_button left press") ++down;
    if (call == "set_button left release") down = std::max(0, down - 1);
  }
  return down > 0;
}

// Where the last release happened: the target of the last warp before it.
std::string release_point(const Calls& calls) {
  const auto release = std::find(calls.rbegin(), calls.rend(), "set_button left release");
  if (release == calls.rend()) return "no release";
  const auto warp = std::find_if(release, calls.rend(), [](const std::string& call) {
    return call.starts_with("warp ");
  });
  return warp == calls.rend() ? "no warp" : *warp;
}

// Picks kFrom, presses the drag key; the drop pick is then showing.
std::unique_ptr<Harness> pressed(Calls& all) {
  auto h = make_harness();
  EXPECT_TRUE(h->request(grid()));
  h->type(kFrom);
  h->calls();
  h->press("v");
  all = h->calls();
  return h;
}

TEST(AppDrag, TheDragKeyPressesAtTheCellAndShowsTheDropPick) {
  Calls calls;
  auto h = pressed(calls);
  EXPECT_EQ(calls, concat({{"warp 816 567", "set_button left press"},
                           end_mode_calls(),
                           {"present DP-1 1920x1080", "park_overlays except DP-1",
                            "capture_keyboard DP-1 false"}}));
  EXPECT_EQ(h->app->mode(), ModeKind::Grid);

  // In the drop pick only the drop keys act on the selected cell.
  h->type(kTo);
  h->calls();
  for (const char* key : {"f", "c", "t", "g", "space", "u"}) h->press(key);
  EXPECT_EQ(h->calls(), Calls{});
  EXPECT_EQ(h->app->mode(), ModeKind::Grid);
}

TEST(AppDrag, TheDropTravelsInStepsAndReleasesAfterTheLastOne) {
  Calls calls;
  auto h = pressed(calls);
  h->type(kTo);
  h->calls();
  h->press("s");  // the left-click key drops too
  calls = h->calls();
  // The mode, and the keyboard, stay until the button is up: an application that got the
  // keyboard back after the press would start no drag-and-drop (GTK 3).
  EXPECT_EQ(calls, Calls{"schedule_timer 5 16000000ns"});
  EXPECT_EQ(h->app->mode(), ModeKind::Grid);

  Calls travel;
  Calls sent;
  for (int step = 1; step <= kDropSteps; ++step) {
    // Keys other than Escape do nothing meanwhile; another drop key does not start again.
    if (step == 3) {
      sent = h->calls();
      for (const char* key : {"v", "s", "a", "BackSpace"}) h->press(key);
      EXPECT_EQ(h->calls(), Calls{});
    }
    ASSERT_TRUE(h->fire(TimerKind::DragStep)) << step;
    const LayoutPoint at = drop_step_point({816, 567}, {432, 729}, step);
    travel.push_back(fmt::format("warp {} {}", at.x, at.y));
    travel.push_back("schedule_timer 5 16000000ns");
  }
  EXPECT_EQ(concat({sent, h->calls()}), travel);
  EXPECT_EQ(travel[travel.size() - 2], "warp 432 729");
  ASSERT_TRUE(h->fire(TimerKind::DragStep));
  EXPECT_EQ(h->calls(), concat({{"set_button left release"}, cancel_calls()}));
  EXPECT_EQ(h->app->mode(), ModeKind::Idle);
  EXPECT_FALSE(h->pending(TimerKind::DragStep));
  // Ending the next mode has no drag left to let go of.
  h->app->cancel();
  EXPECT_FALSE(left_button_down(h->calls()));
}

TEST(DropStepPoint, IsEvenlySpacedAndEndsOnTheDropPoint) {
  struct Case {
    LayoutPoint from, to;
    int step;
    LayoutPoint expected;
  };
  const Case cases[] = {
      {{0, 0}, {120, -240}, 1, {10, -20}},
      {{0, 0}, {120, -240}, 6, {60, -120}},
      {{100, 100}, {100, 100}, 3, {100, 100}},
      {{5, 7}, {6, 8}, kDropSteps - 1, {5, 7}},  // short moves round towards the start
      {{5, 7}, {6, 8}, kDropSteps, {6, 8}},
      {{-3840, 0}, {3839, 2159}, kDropSteps, {3839, 2159}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(drop_step_point(c.from, c.to, c.step), c.expected) << c.step;
  }
}

// Every way out of a drag other than the drop lets go where the button went down.
TEST(AppDrag, EveryOtherEndReleasesAtThePressPoint) {
  struct Case {
    const char* what;
    std::function<void(Harness&)> end;
  };
  const Case cases[] = {
      {"Escape during the drop pick", [](Harness& h) { h.press("Escape"); }},
      {"q with a drop cell selected",
       [](Harness& h) {
         h.type(kTo);
         h.press("q");
       }},
      {"a cancel request", [](Harness& h) { ASSERT_TRUE(h.request(command::Cancel{})); }},
      {"a layout change", [](Harness& h) { h.backend->events()->on_cancel(); }},
      {"a shutdown signal (the daemon cancels)", [](Harness& h) { h.app->cancel(); }},
      {"the keyboard lost for good",
       [](Harness& h) {
         h.backend->events()->on_keyboard_focus(false);
         ASSERT_TRUE(h.fire(TimerKind::KeyboardFocusCheck));
       }},
      {"Escape while the drop travels",
       [](Harness& h) {
         h.type(kTo);
         h.press("v");
         ASSERT_TRUE(h.fire(TimerKind::DragStep));
         h.press("Escape");
       }},
      {"a layout change while the drop travels",
       [](Harness& h) {
         h.type(kTo);
         h.press("v");
         ASSERT_TRUE(h.fire(TimerKind::DragStep));
         h.backend->events()->on_cancel();
       }},
      {"the keyboard lost for good while the drop travels",
       [](Harness& h) {
         h.type(kTo);
         h.press("v");
         ASSERT_TRUE(h.fire(TimerKind::DragStep));
         h.backend->events()->on_keyboard_focus(false);
         ASSERT_TRUE(h.fire(TimerKind::KeyboardFocusCheck));
       }},
      {"another request while the drop travels",
       [](Harness& h) {
         h.type(kTo);
         h.press("v");
         ASSERT_TRUE(h.fire(TimerKind::DragStep));
         ASSERT_TRUE(h.request(grid()));
       }},
      {"a failed step of the travel",
       [](Harness& h) {
         h.type(kTo);
         h.press("v");
         h.backend->failures["warp_pointer"] = "no seat";
         ::testing::internal::CaptureStderr();
         ASSERT_TRUE(h.fire(TimerKind::DragStep));
         EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                   "tarvik: no seat\n"
                   "tarvik: cannot return the pointer to the drag's start: no seat\n");
       }},
      {"a travel timer that cannot be scheduled",
       [](Harness& h) {
         h.backend->failures["schedule_timer 5"] = "too many timers";
         h.type(kTo);
         ::testing::internal::CaptureStderr();
         h.press("v");
         EXPECT_EQ(::testing::internal::GetCapturedStderr(), "tarvik: too many timers\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Calls calls;
    auto h = pressed(calls);
    c.end(*h);
    calls = h->calls();
    EXPECT_FALSE(left_button_down(concat({{"set_button left press"}, calls})));
    EXPECT_EQ(release_point(calls), "warp 816 567");
    // Nothing is released twice, and a stale travel step does nothing.
    while (h->fire(TimerKind::DragStep)) {
    }
    h->app->cancel();
    const Calls after = h->calls();
    EXPECT_EQ(std::count(after.begin(), after.end(), "set_button left release"), 0);
  }
}

TEST(AppDrag, AFailedPressLeavesNothingToRelease) {
  auto h = make_harness();
  ASSERT_TRUE(h->request(grid()));
  h->type(kFrom);
  h->calls();
  h->backend->failures["set_button"] = "Sway IPC error: Broken pipe (os error 32)";
  ::testing::internal::CaptureStderr();
  h->press("v");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "tarvik: Sway IPC error: Broken pipe (os error 32)\n");
  EXPECT_EQ(h->calls(), concat({{"warp 816 567", "set_button left press"}, cancel_calls()}));
  EXPECT_EQ(h->app->mode(), ModeKind::Idle);
}

TEST(AppDrag, TheRequestedActionPressesOnTheFirstLabelAndDropsOnTheSecond) {
  auto h = make_harness();
  ASSERT_TRUE(h->request(grid(GridAction::Drag)));
  h->type(kFrom);
  EXPECT_TRUE(left_button_down(h->calls()));
  h->type(kTo);
  while (h->fire(TimerKind::DragStep)) {
  }
  EXPECT_EQ(h->app->mode(), ModeKind::Idle);
  const Calls calls = h->calls();
  EXPECT_FALSE(left_button_down(concat({{"set_button left press"}, calls})));
  EXPECT_EQ(release_point(calls), "warp 432 729");
}

}  // namespace
}  // namespace tarvik::testing

// Hints where the applications gave no controls: the output captured, the controls found in its
// image joined to the source's as ordinary labels, and the grid as before when vision is off or
// the capture fails, times out or is not offered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include <fmt/format.h>

#include "app/app_support.h"
#include "app/app_vision_support.h"

namespace tarvik::testing {
namespace {

using ::testing::HasSubstr;

using Calls = std::vector<std::string>;
using Outcome = std::expected<std::string, std::string>;

TEST(AppVision, WindowsWithoutControlsAreLabelledFromTheScreenImage) {
  // Colour at scale 1 and 2, and grey at logical size (scale 0 here).
  for (std::uint32_t scale : {1U, 2U, 0U}) {
    SCOPED_TRACE(::testing::Message() << "scale " << scale);
    install_logger();
    VisionHarness t;
    t.h->start(hints());
    // The image is asked for only once the source says which windows gave nothing.
    EXPECT_THAT(t.h->calls(), ::testing::Not(::testing::Contains("request_capture DP-1 1 search")));
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(t.source->reply(left_window_only()));
    EXPECT_THAT(t.h->calls(), ::testing::IsSupersetOf({"request_capture DP-1 1 search",
                                                       "schedule_timer 3 1000000000ns"}));
    EXPECT_TRUE(t.h->answers.empty());
    t.h->app->on_capture("DP-1", 1,
                         scale == 0 ? in_grey(screen_with_buttons(1, kDrawn))
                                    : screen_with_buttons(scale, kDrawn));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(t.h->answers, (std::vector<Outcome>{"hints active"}));
    EXPECT_THAT(log, HasSubstr("vision found 2 controls in 1 windows in "));

    // Reading order: the tree's "OK" is "a", the right window's buttons "b" and "c".
    const auto [x, y] = chosen(*t.h, "c");
    EXPECT_NEAR(x, 1460, 2);
    EXPECT_NEAR(y, 320, 2);
  }
}

// Regions that overlap, and a window with a tree over a bare one: a control is labelled once.
TEST(AppVision, WhatIsAlreadyLabelledIsNotLabelledAgain) {
  VisionHarness t;
  t.h->start(hints());
  // The tree's control lies on the first drawn button; the second region overlaps the first.
  HintResult result{{HintTarget{Rect{1190, 290, 140, 60}, "push button", "Over"}},
                    {},
                    {kRightHalf, Rect{1300, 200, 400, 400}}};
  ASSERT_TRUE(t.source->reply(result));
  install_logger();
  ::testing::internal::CaptureStderr();
  t.h->app->on_capture("DP-1", 1, screen_with_buttons(1, kDrawn));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(t.h->answers, (std::vector<Outcome>{"hints active"}));
  // Of three found (one button twice), one is new: "Over" and the second button get labels.
  EXPECT_THAT(log, HasSubstr("vision found 1 controls in 2 windows in "));
  EXPECT_THAT(log, HasSubstr("; 2 already labelled"));
}

TEST(AppVision, WhenEveryWindowGaveControlsNoImageIsAskedFor) {
  VisionHarness t;
  t.h->start(hints());
  HintResult all = left_window_only();
  all.bare.clear();
  ASSERT_TRUE(t.source->reply(all));
  EXPECT_EQ(t.h->answers, (std::vector<Outcome>{"hints active"}));
  EXPECT_THAT(t.h->calls(), ::testing::Not(::testing::Contains("request_capture DP-1 1 search")));
  // Its late image changes nothing.
  t.h->app->on_capture("DP-1", 1, screen_with_buttons(1, kDrawn));
  EXPECT_EQ(t.h->answers.size(), 1u);
}

// The source's early word that a window has no application on the bus starts the capture while
// the other windows are still asked; the image then waits for the result, or is dropped when
// every window gave controls after all.
TEST(AppVision, TheCaptureStartsWhenTheSourceKnowsAWindowIsBare) {
  for (const bool bare_in_the_end : {true, false}) {
    SCOPED_TRACE(bare_in_the_end ? "a window stays bare" : "every window gave controls");
    install_logger();
    VisionHarness t;
    t.h->start(hints());
    ASSERT_EQ(t.source->queries.size(), 1u);
    ASSERT_TRUE(t.source->queries[0].bare_found);
    EXPECT_THAT(t.h->calls(), ::testing::Not(::testing::Contains("request_capture DP-1 1 search")));
    t.source->queries[0].bare_found();
    t.source->queries[0].bare_found();  // a second word asks for nothing more
    Calls calls = t.h->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "request_capture DP-1 1 search"), 1);
    EXPECT_THAT(calls, ::testing::Contains("schedule_timer 3 1000000000ns"));
    // The image comes first and waits for the source.
    t.h->app->on_capture("DP-1", 1, screen_with_buttons(1, kDrawn));
    EXPECT_TRUE(t.h->answers.empty());
    HintResult result = left_window_only();
    if (!bare_in_the_end) result.bare.clear();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(t.source->reply(result));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(t.h->answers, (std::vector<Outcome>{"hints active"}));
    calls = t.h->calls();
    EXPECT_THAT(calls,
                ::testing::Not(::testing::Contains(::testing::StartsWith("request_capture"))));
    if (bare_in_the_end) {
      EXPECT_THAT(log, HasSubstr("vision found 2 controls in 1 windows in "));
    } else {
      EXPECT_THAT(log, ::testing::Not(HasSubstr("vision")));
    }
  }
  // A word that comes while the image is still in flight, and a result without bare windows:
  // the capture is called off.
  VisionHarness t;
  t.h->start(hints());
  t.source->queries[0].bare_found();
  HintResult all = left_window_only();
  all.bare.clear();
  t.h->calls();
  ASSERT_TRUE(t.source->reply(all));
  EXPECT_THAT(t.h->calls(), ::testing::Contains("cancel_captures"));
  EXPECT_EQ(t.h->answers, (std::vector<Outcome>{"hints active"}));
  t.h->app->on_capture("DP-1", 1, screen_with_buttons(1, kDrawn));
  EXPECT_EQ(t.h->answers.size(), 1u);
}

// A compositor that draws the pointer into its capture: where the daemon last put it, a shape of
// the pointer's size is not labelled; anywhere else, or with no place known, it is a control.
// On an output placed right of another, at scale 1 and 2.
TEST(AppVision, ThePointerIsNotLabelled) {
  struct Case {
    const char* what;
    std::optional<std::pair<double, double>> pointer;  // in the layout
    std::uint32_t scale;
    std::size_t found;
  };
  const Case cases[] = {
      {"on the arrow", std::pair{3520.0, 500.0}, 1, 2},
      {"on the arrow, scale 2", std::pair{3520.0, 500.0}, 2, 2},
      {"not known", std::nullopt, 1, 3},
      {"elsewhere", std::pair{3000.0, 900.0}, 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    install_logger();
    auto backend = standard_backend();
    backend->capture_available = true;
    backend->set_outputs(
        {OutputRecord{"DP-1", 1920, 0, 1920, 1080, static_cast<std::int32_t>(c.scale)}});
    backend->pointer_at = c.pointer;
    auto h = make_harness({}, std::move(backend));
    auto source = std::make_shared<HintSourceRecord>();
    h->app->set_hint_source(std::make_unique<FakeHintSource>(source));
    h->start(hints());
    ASSERT_TRUE(source->reply(left_window_only()));
    // An arrow-sized dark shape with its tip at (1600, 500) of the output.
    HeldCapture screen = screen_with_buttons(c.scale, kDrawn);
    for (std::uint32_t y = 500 * c.scale; y < 517 * c.scale; ++y) {
      for (std::uint32_t x = 1600 * c.scale; x < 1611 * c.scale; ++x) {
        std::uint8_t* p = &screen.pixels[(std::size_t{y} * screen.width + x) * 4];
        p[0] = p[1] = p[2] = 0x10;
      }
    }
    ::testing::internal::CaptureStderr();
    h->app->on_capture("DP-1", 1, std::move(screen));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr(fmt::format("vision found {} controls in 1 windows", c.found)));
    EXPECT_EQ(log.find("the pointer left out") != std::string::npos, c.found == 2);
  }
}

TEST(AppVision, WithoutAnImageTheSourcesResultStands) {
  struct Case {
    std::string what;
    bool capture_offered;
    std::string failing;                          // a backend call that fails
    std::function<void(Harness&)> after_reply;    // what happens to the capture then
    std::string logged;
  };
  const Case cases[] = {
      {"no screen capture (KWin)", false, "", nullptr,
       "vision: the compositor offers no screen capture; 2 windows without controls stay"},
      {"the request fails", true, "request_capture", nullptr,
       "vision: no screen image after 0 ms; 2 windows without controls stay unlabelled "
       "reason=\"no screencopy\""},
      {"the capture fails", true, "",
       [](Harness& h) { h.app->on_capture("DP-1", 1, std::unexpected(std::string("no screencopy"))); },
       "reason=\"no screencopy\""},
      {"the capture times out", true, "",
       [](Harness& h) { ASSERT_TRUE(h.fire(TimerKind::CaptureTimeout)); },
       "reason=\"screen capture timed out\""},
      {"a grey image shorter than its size", true, "",
       [](Harness& h) {
         h.app->on_capture("DP-1", 1,
                           HeldCapture{std::vector<std::uint8_t>(10), 1920, 1080, 1920, 1080, 1});
       },
       "vision: the screen image is incomplete (1920x1080, 10 bytes)"},
      {"pixels of a size no image has", true, "",
       [](Harness& h) {
         h.app->on_capture("DP-1", 1,
                           HeldCapture{std::vector<std::uint8_t>(1920 * 1080 * 3), 1920, 1080,
                                       1920, 1080, 3});
       },
       "vision: the screen image is incomplete"},
  };
  install_logger();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VisionHarness t({}, c.capture_offered);
    if (!c.failing.empty()) t.h->backend->failures[c.failing] = "no screencopy";
    t.h->start(hints());
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(t.source->reply(HintResult{{}, "no accessibility", {kLeftHalf, kRightHalf}}));
    if (c.after_reply) {
      EXPECT_TRUE(t.h->answers.empty());
      c.after_reply(*t.h);
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr(c.logged));
    EXPECT_THAT(log, HasSubstr("showing the grid instead reason=\"no accessibility\""));
    EXPECT_EQ(t.h->answers, (std::vector<Outcome>{"grid active"}));
  }
}

TEST(AppVision, OffShowsTheGridWithoutLooking) {
  Config config;
  config.hints.vision = HintVision::Off;
  VisionHarness t(config);
  t.h->start(hints());
  t.h->calls();
  ASSERT_TRUE(t.source->reply(HintResult{{}, "no accessibility", {kLeftHalf, kRightHalf}}));
  EXPECT_EQ(t.h->answers, (std::vector<Outcome>{"grid active"}));
  for (const std::string& call : t.h->calls()) {
    EXPECT_THAT(call, ::testing::Not(HasSubstr("request_capture")));
  }
}

TEST(AppVision, AnImageWithNothingInItGivesTheGrid) {
  VisionHarness t;
  t.h->start(hints());
  ASSERT_TRUE(t.source->reply(HintResult{{}, "nothing actionable", {kLeftHalf, kRightHalf}}));
  t.h->app->on_capture("DP-1", 1, screen_with_buttons(1, {}));
  EXPECT_EQ(t.h->answers, (std::vector<Outcome>{"grid active"}));
}

TEST(AppVision, ARequestWhileCapturingEndsTheQueryAndItsCapture) {
  VisionHarness t;
  t.h->start(hints());
  ASSERT_TRUE(t.source->reply(left_window_only()));
  t.h->calls();
  t.h->start(command::Cancel{});
  EXPECT_EQ(t.h->answers[0], Outcome(std::unexpected(std::string("hints cancelled before the labels were shown"))));
  EXPECT_THAT(t.h->calls(), ::testing::Contains("cancel_captures"));
  // The capture's late result and timeout change nothing.
  const std::size_t answered = t.h->answers.size();
  t.h->app->on_capture("DP-1", 1, screen_with_buttons(1, kDrawn));
  t.h->fire(TimerKind::CaptureTimeout);
  EXPECT_EQ(t.h->answers.size(), answered);
  EXPECT_EQ(t.h->app->mode(), ModeKind::Idle);
}

// The tree's part remembered, the image's part fresh: keys wait for the source's final result,
// which knows nothing of the image, and what the image gave stays when the labels are made
// again.
TEST(AppVision, RememberedControlsBesideTheImageWaitForTheFinalResult) {
  HintResult moved = left_window_only();
  moved.targets[0].rect.y = 500;  // "OK" went down, below the image's buttons
  struct Case {
    std::string what;
    HintResult final_result;
    std::pair<int, int> at;  // where "c" warps once the final result is in
  };
  const Case cases[] = {
      {"confirmed: the held key acts on the second image button", left_window_only(),
       {1460, 320}},
      {"moved: labelled again, the image's buttons kept; the held key is dropped, and \"c\" is "
       "now the moved control",
       moved, {140, 515}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VisionHarness t;
    t.h->start(hints());
    HintResult first = left_window_only();
    first.provisional = true;
    ASSERT_TRUE(t.source->reply(first));
    t.h->app->on_capture("DP-1", 1, screen_with_buttons(1, kDrawn));
    ASSERT_EQ(t.h->answers, (std::vector<Outcome>{"hints active"}));
    t.h->calls();
    t.h->type("c");
    EXPECT_EQ(warped(t.h->calls()), std::make_pair(-1, -1));
    ASSERT_TRUE(t.source->reply(c.final_result));
    Calls after = t.h->calls();
    if (c.final_result.targets == first.targets) {
      EXPECT_EQ(warped(after), c.at);
      continue;
    }
    EXPECT_EQ(warped(after), std::make_pair(-1, -1));
    t.h->type("c");
    const auto [x, y] = warped(t.h->calls());
    EXPECT_NEAR(x, c.at.first, 2);
    EXPECT_NEAR(y, c.at.second, 2);
  }
}

// Remembered controls, then the final result, both before the image: the labels are made once
// the image is in, from the final result, and act at once.
TEST(AppVision, AFinalResultBeforeTheImageTakesThePlaceOfTheRememberedOne) {
  VisionHarness t;
  t.h->start(hints());
  HintResult first = left_window_only();
  first.provisional = true;
  ASSERT_TRUE(t.source->reply(first));
  HintResult moved = left_window_only();
  moved.targets[0].rect.y = 500;
  ASSERT_TRUE(t.source->reply(moved));
  EXPECT_TRUE(t.h->answers.empty());
  t.h->app->on_capture("DP-1", 1, screen_with_buttons(1, kDrawn));
  ASSERT_EQ(t.h->answers, (std::vector<Outcome>{"hints active"}));
  const auto [x, y] = chosen(*t.h, "c");
  EXPECT_NEAR(x, 140, 2);
  EXPECT_NEAR(y, 515, 2);
}

// Windows keep their kind from one request to the next: where the last one found bare windows,
// the next asks for the image before the source answers, and calls it off if every window gave
// controls this time.
TEST(AppVision, TheNextRequestAsksForTheImageAtOnceWhereWindowsWereBare) {
  HintResult all = left_window_only();
  all.bare.clear();
  struct Case {
    std::string what;
    HintResult first;
    HintResult second;
    bool asked_at_once;
  };
  const Case cases[] = {
      {"bare last time, bare again", left_window_only(), left_window_only(), true},
      {"bare last time, controls everywhere now", left_window_only(), all, true},
      {"controls everywhere last time", all, left_window_only(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VisionHarness t;
    t.h->start(hints());
    ASSERT_TRUE(t.source->reply(c.first));
    if (!c.first.bare.empty()) t.h->app->on_capture("DP-1", 1, screen_with_buttons(1, kDrawn));
    ASSERT_EQ(t.h->answers, (std::vector<Outcome>{"hints active"}));
    t.h->calls();
    t.h->start(hints());
    const std::uint64_t serial = c.first.bare.empty() ? 1 : 2;
    const std::string asked = fmt::format("request_capture DP-1 {} search", serial);
    EXPECT_EQ(::testing::Matches(::testing::Contains(asked))(t.h->calls()), c.asked_at_once);
    ASSERT_TRUE(t.source->reply(c.second));
    if (c.second.bare.empty()) {
      EXPECT_THAT(t.h->calls(), ::testing::Contains("cancel_captures"));
    } else {
      t.h->app->on_capture("DP-1", serial, screen_with_buttons(1, kDrawn));
    }
    ASSERT_EQ(t.h->answers.size(), 2u);
    EXPECT_EQ(t.h->answers[1], Outcome("hints active"));
    if (c.second.bare.empty()) continue;
    // The image asked for early labels the bare window as before.
    const auto [x, y] = chosen(*t.h, "c");
    EXPECT_NEAR(x, 1460, 2);
    EXPECT_NEAR(y, 320, 2);
  }
}

}  // namespace
}  // namespace tarvik::testing

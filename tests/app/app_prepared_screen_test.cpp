// The screen image kept ready while idle, as hints requests see it: when the next request takes
// it instead of a capture of its own, and what becomes of the wait for the next frame that
// confirms it when the request ends first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "app/app_support.h"
#include "app/app_vision_support.h"
#include "app/hint_request.h"
#include "app/prepared_screen.h"

namespace tarvik::testing {
namespace {

using Calls = std::vector<std::string>;
using Outcome = std::expected<std::string, std::string>;

// The image kept ready while idle: after a label ends the mode, the daemon watches the screen
// (serials 2 and 3); what the watch delivers, and the probe's return, decide whether the next
// request takes the kept image or asks for a new one. Taking it, the request waits for the next
// frame (a new probe behind the watch): the kept image when nothing is drawn, the watch's copy
// when a change made before the request is drawn only then.
TEST(AppPreparedScreen, TheNextRequestTakesTheImageKeptReadyOnlyWhileItShowsTheScreen) {
  const std::vector<Rect> moved{{1200, 700, 120, 40}, {1400, 700, 120, 40}, {100, 600, 120, 40}};
  const HeldCapture drawn = in_grey(screen_with_buttons(1, kDrawn));
  const HeldCapture later = in_grey(screen_with_buttons(1, moved));
  const HeldCapture pixel{{0xf0}, 1, 1, 1, 1, 1};
  using Step = std::function<void(Harness&)>;
  const auto deliver = [](std::uint64_t serial, HeldCapture image) {
    return [serial, image](Harness& h) { h.app->on_capture("DP-1", serial, image); };
  };
  // `count` changes, each a watch report (serials 2, 4, 6...: each report starts a new watch and
  // probe, after the first few once the delay has passed), the last with the moved buttons;
  // then the last watch's probe.
  const auto changes = [&](int count) {
    return [&, count](Harness& h) {
      for (int i = 0; i < count; ++i) {
        h.app->on_capture("DP-1", 2 + 2 * static_cast<std::uint64_t>(i),
                          i + 1 == count ? later : drawn);
        EXPECT_EQ(h.fire(TimerKind::ScreenWatch),
                  i + 1 >= kQuickPreparedCopies && i < kMaxPreparedCopies);
      }
      h.app->on_capture("DP-1", 3 + 2 * static_cast<std::uint64_t>(count), pixel);
    };
  };
  struct Case {
    std::string what;
    std::vector<Step> idle;  // while idle, after the mode ended
    bool kept;               // the second request takes the kept image
    int button_y;            // where the second request's label "c" clicks
    bool drawn_next = false;  // a change is drawn in the frame the kept image waits for
  };
  const Case cases[] = {
      // The first report is the frame that hid the labels; its own watch's probe follows.
      {"unchanged since the copy", {deliver(2, drawn), deliver(5, pixel)}, true, 320},
      {"unchanged since the copy, a change made and drawn only after the request",
       {deliver(2, drawn), deliver(5, pixel)}, true, 720, true},
      {"changed, then still", {changes(2)}, true, 720},
      {"the probe not back", {deliver(2, drawn)}, false, 720},
      {"only the reported watch's probe back", {deliver(2, drawn), deliver(3, pixel)}, false, 720},
      {"the probe back before the copy", {deliver(3, pixel), deliver(2, drawn)}, false, 720},
      {"changed, the new probe not back",
       {deliver(2, drawn), deliver(5, pixel), deliver(4, later)}, false, 720},
      {"changed again, the next watch not yet started",
       {changes(kQuickPreparedCopies), deliver(2 + 2 * kQuickPreparedCopies, later)}, false,
       720},
      {"the watch failed",
       {[](Harness& h) { h.app->on_capture("DP-1", 2, std::unexpected(std::string("failed"))); }},
       false, 720},
      {"a grid between",
       {deliver(2, drawn), deliver(5, pixel),
        [](Harness& h) {
          // The compositor would copy every frame of the grid otherwise.
          h.calls();
          h.start(command::Grid{GridOptions{}});
          EXPECT_THAT(h.calls(), ::testing::Contains("end_watch"));
          ASSERT_TRUE(h.request(command::Cancel{}));
        }},
       false, 720},
      {"changing all the time", {changes(kMaxPreparedCopies + 1)}, false, 720},
      {"changing, not yet given up", {changes(kMaxPreparedCopies)}, true, 720},
      // Drawn before the request came, read only after it.
      {"a change reported as the request comes",
       {deliver(2, drawn), deliver(5, pixel),
        [&](Harness& h) {
          h.backend->caught_up = [&h, &later] { h.app->on_capture("DP-1", 4, later); };
        }},
       false, 720},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VisionHarness t;
    t.h->start(hints());
    ASSERT_TRUE(t.source->reply(left_window_only()));
    t.h->app->on_capture("DP-1", 1, screen_with_buttons(1, kDrawn));
    t.h->calls();
    t.h->type("c");
    EXPECT_THAT(t.h->calls(), ::testing::Contains("watch_screen DP-1 2 3"));
    Calls idle_calls = {"watch_screen DP-1 2 3"};
    for (const Step& step : c.idle) {
      step(*t.h);
      const Calls made = t.h->calls();
      idle_calls.insert(idle_calls.end(), made.begin(), made.end());
    }
    t.h->start(hints());
    const Calls asked = t.h->calls();
    const auto capture = std::find_if(asked.begin(), asked.end(), [](const std::string& call) {
      return call.starts_with("request_capture DP-1 ");
    });
    EXPECT_EQ(capture == asked.end(), c.kept);
    ASSERT_TRUE(t.source->reply(left_window_only()));
    if (c.kept) {
      EXPECT_THAT(asked, ::testing::Contains("catch_up"));
      EXPECT_THAT(asked, ::testing::Not(::testing::Contains("end_watch")));
      // The watch in place is the last one started while idle.
      const auto started = std::find_if(idle_calls.rbegin(), idle_calls.rend(),
                                        [](const std::string& call) {
                                          return call.starts_with("watch_screen DP-1 ");
                                        });
      const auto confirm = std::find_if(asked.begin(), asked.end(), [](const std::string& call) {
        return call.starts_with("probe_screen DP-1 ");
      });
      std::uint64_t watch = 0;
      std::uint64_t probe = 0;
      std::uint64_t old_probe = 0;
      ASSERT_NE(started, idle_calls.rend());
      ASSERT_NE(confirm, asked.end());
      ASSERT_EQ(std::sscanf(started->c_str(), "watch_screen DP-1 %lu %lu", &watch, &old_probe),
                2);
      ASSERT_EQ(std::sscanf(confirm->c_str(), "probe_screen DP-1 %lu", &probe), 1);
      // No labels before the next frame.
      EXPECT_EQ(t.h->answers.size(), 1u);
      if (c.drawn_next) {
        t.h->app->on_capture("DP-1", watch, later);
      } else {
        t.h->app->on_capture("DP-1", probe, pixel);
      }
    } else if (capture != asked.end()) {
      std::uint64_t serial = 0;
      ASSERT_EQ(std::sscanf(capture->c_str(), "request_capture DP-1 %lu", &serial), 1);
      t.h->app->on_capture("DP-1", serial, screen_with_buttons(1, moved));
    }
    ASSERT_FALSE(t.h->answers.empty());
    EXPECT_EQ(t.h->answers.back(), Outcome("hints active"));
    const auto [x, y] = chosen(*t.h, "c");
    EXPECT_NEAR(x, 1460, 2);
    EXPECT_NEAR(y, c.button_y, 2);
  }
}

// Nothing is watched where the daemon gives frame memory back while idle, with vision off, or
// when the last request needed no image.
TEST(AppPreparedScreen, NoImageIsKeptReadyWhereItCouldNotBeUsed) {
  HintResult all = left_window_only();
  all.bare.clear();
  Config released;
  released.general.release_idle_memory = true;
  Config off;
  off.hints.vision = HintVision::Off;
  struct Case {
    std::string what;
    Config config;
    HintResult result;
  };
  const Case cases[] = {
      {"memory given back while idle", released, left_window_only()},
      {"vision off", off, left_window_only()},
      {"controls everywhere", {}, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VisionHarness t(c.config);
    t.h->start(hints());
    ASSERT_TRUE(t.source->reply(c.result));
    if (t.h->answers.empty()) t.h->app->on_capture("DP-1", 1, screen_with_buttons(1, kDrawn));
    ASSERT_EQ(t.h->answers.size(), 1u);
    t.h->calls();
    ASSERT_TRUE(t.h->request(command::Cancel{}));
    EXPECT_THAT(t.h->calls(), ::testing::Not(::testing::Contains(::testing::StartsWith(
                                  "watch_screen"))));
  }
}

// The serial of the first call starting with `prefix` and a serial, 0 when there is none.
std::uint64_t serial_of(const Calls& calls, const std::string& prefix) {
  for (const std::string& call : calls) {
    std::uint64_t serial = 0;
    if (call.starts_with(prefix) &&
        std::sscanf(call.c_str() + prefix.size(), "%lu", &serial) == 1) {
      return serial;
    }
  }
  return 0;
}

// A second request waiting for the next frame to confirm the image kept ready (its probe's
// serial): the first request's labels were used, the watch copied the frame that hid them and
// is in place again.
std::uint64_t waiting_on_kept_image(VisionHarness& t) {
  const HeldCapture pixel{{0xf0}, 1, 1, 1, 1, 1};
  t.h->start(hints());
  EXPECT_TRUE(t.source->reply(left_window_only()));
  t.h->app->on_capture("DP-1", 1, screen_with_buttons(1, kDrawn));
  t.h->type("c");
  t.h->app->on_capture("DP-1", 2, in_grey(screen_with_buttons(1, kDrawn)));
  t.h->app->on_capture("DP-1", 5, pixel);
  t.h->calls();
  t.h->start(hints());
  EXPECT_TRUE(t.source->reply(left_window_only()));
  const std::uint64_t probe = serial_of(t.h->calls(), "probe_screen DP-1 ");
  EXPECT_NE(probe, 0u);
  EXPECT_EQ(t.h->answers.size(), 1u);
  return probe;
}

// Fires the capture timeout that waits for `serial`, if one was scheduled.
bool time_out(Harness& h, std::uint64_t serial) {
  auto& timers = h.backend->scheduled;
  const auto timer = std::find_if(timers.begin(), timers.end(), [&](const ScheduledTimer& t) {
    return t.kind == TimerKind::CaptureTimeout && t.token == serial;
  });
  if (timer == timers.end()) return false;
  timers.erase(timer);
  h.app->on_timer(TimerKind::CaptureTimeout, serial);
  return true;
}

// However the request ends, it is answered once, and a probe it no longer waits for is the
// watch's again: back, it tells that the kept image still shows the screen.
TEST(AppPreparedScreen, TheWaitForTheNextFrameEndsWithItsRequest) {
  const HeldCapture pixel{{0xf0}, 1, 1, 1, 1, 1};
  struct Case {
    std::string what;
    std::function<void(Harness&, std::uint64_t probe)> end;
    Outcome answer;
    bool kept_after;  // a third request takes the kept image once the probe is back
  };
  const Case cases[] = {
      {"a request in between",
       [](Harness& h, std::uint64_t) { ASSERT_TRUE(h.request(command::Cancel{})); },
       std::unexpected(std::string(kHintsCancelled)), true},
      {"the next frame not in time",
       [](Harness& h, std::uint64_t probe) { ASSERT_TRUE(time_out(h, probe)); }, "hints active",
       false},
      // The request takes an image of its own at once, not the probe's pixel or a timeout.
      {"the kept image given up for a configured overlay",
       [](Harness& h, std::uint64_t probe) {
         h.app->on_configured_redraw();
         const Calls calls = h.calls();
         EXPECT_THAT(calls, ::testing::Contains("end_watch"));
         const std::uint64_t serial = serial_of(calls, "request_capture DP-1 ");
         ASSERT_NE(serial, 0u);
         EXPECT_TRUE(h.answers.size() == 1);
         h.app->on_capture("DP-1", probe, HeldCapture{{0xf0}, 1, 1, 1, 1, 1});
         EXPECT_TRUE(h.answers.size() == 1) << "the probe answered the request";
         const std::vector<Rect> moved{
             {1200, 700, 120, 40}, {1400, 700, 120, 40}, {100, 600, 120, 40}};
         h.app->on_capture("DP-1", serial, screen_with_buttons(1, moved));
         const auto [x, y] = chosen(h, "c");
         EXPECT_NEAR(x, 1460, 2);
         EXPECT_NEAR(y, 720, 2) << "the labels come from the new image";
       },
       "hints active", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VisionHarness t;
    const std::uint64_t probe = waiting_on_kept_image(t);
    c.end(*t.h, probe);
    ASSERT_EQ(t.h->answers.size(), 2u);
    EXPECT_EQ(t.h->answers.back(), c.answer);
    if (t.h->app->mode() != ModeKind::Idle) {
      ASSERT_TRUE(t.h->request(command::Cancel{}));
    }
    t.h->app->on_capture("DP-1", probe, pixel);
    EXPECT_EQ(t.h->answers.size(), 2u);
    t.h->calls();
    t.h->start(hints());
    const Calls asked = t.h->calls();
    EXPECT_EQ(serial_of(asked, "probe_screen DP-1 ") != 0, c.kept_after);
    EXPECT_EQ(serial_of(asked, "request_capture DP-1 ") != 0, !c.kept_after);
  }
}

// Only the serial a request asked with, on the output it asked about, answers it, and only once.
TEST(AppPreparedScreen, ACaptureAnswersOnlyTheRequestThatAskedForIt) {
  VisionHarness t;
  t.h->start(hints());
  ASSERT_TRUE(t.source->reply(left_window_only()));
  const std::uint64_t serial = serial_of(t.h->calls(), "request_capture DP-1 ");
  ASSERT_NE(serial, 0u);
  const std::pair<std::string, std::uint64_t> strangers[] = {
      {"DP-1", serial + 1}, {"DP-1", 0}, {"HDMI-A-1", serial}};
  for (const auto& [output, stranger] : strangers) {
    t.h->app->on_capture(output, stranger, screen_with_buttons(1, kDrawn));
    EXPECT_TRUE(t.h->answers.empty()) << output << " " << stranger;
  }
  t.h->app->on_capture("DP-1", serial, screen_with_buttons(1, kDrawn));
  ASSERT_EQ(t.h->answers, (std::vector<Outcome>{"hints active"}));
  t.h->calls();
  t.h->app->on_capture("DP-1", serial, screen_with_buttons(1, {}));
  EXPECT_TRUE(t.h->calls().empty());
  // The labels the first delivery made are still the ones shown.
  const auto [x, y] = chosen(*t.h, "c");
  EXPECT_NEAR(x, 1460, 2);
  EXPECT_NEAR(y, 320, 2);
}

}  // namespace
}  // namespace tarvik::testing

// Hints through the controller: the query to the hint source, the labels as a grid session's
// root level, actions at a control's centre, refinement inside it, the grid instead when nothing
// is found, and queries that end before their reply.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_support.h"

namespace tarvik::testing {
namespace {

using ::testing::HasSubstr;

using Calls = std::vector<std::string>;
using Outcome = std::expected<std::string, std::string>;

const std::string kCancelled = "hints cancelled before the labels were shown";

Command hints(GridAction action = GridAction::Choose, std::optional<HintScope> scope = {}) {
  return command::Hints{HintOptions{action, scope}};
}

Command grid() { return command::Grid{GridOptions{}}; }

HintTarget control(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height,
                   std::string name = {}) {
  return HintTarget{Rect{x, y, width, height}, "push button", std::move(name)};
}

// In reading order: the search field "a" (centre 300, 65), then the buttons "b" (140, 215)
// and "c" (340, 215). The source lists them in another order.
HintResult three_controls() {
  return HintResult{{control(100, 200, 80, 30, "OK"), control(300, 200, 80, 30, "Cancel"),
                     control(100, 50, 400, 30, "Search")},
                    {}};
}

struct HintHarness {
  std::unique_ptr<Harness> h;
  std::shared_ptr<HintSourceRecord> source = std::make_shared<HintSourceRecord>();

  explicit HintHarness(Config config = {}) : h(make_harness(std::move(config))) {
    h->app->set_hint_source(std::make_unique<FakeHintSource>(source));
  }

  // A hints request whose labels are on screen, the calls so far taken.
  void show(HintResult result, GridAction action = GridAction::Choose) {
    h->start(hints(action));
    ASSERT_TRUE(source->reply(std::move(result)));
    ASSERT_EQ(h->answers, (std::vector<Outcome>{"hints active"}));
    h->calls();
  }
};

TEST(AppHints, LabelsAreShownAndAnsweredOnlyOnceTheSourceReplies) {
  HintHarness t;
  t.h->start(hints());
  // Asked, and back to the loop: no answer, no keyboard, nothing drawn.
  EXPECT_TRUE(t.h->answers.empty());
  EXPECT_EQ(t.h->calls(), concat({cancel_calls(), {"focused_output"}}));
  ASSERT_EQ(t.source->queries.size(), 1u);
  EXPECT_EQ(t.source->queries[0].output, (OutputRecord{"DP-1", 0, 0, 1920, 1080}));
  EXPECT_EQ(t.h->app->mode(), ModeKind::Idle);

  ASSERT_TRUE(t.source->reply(three_controls()));
  EXPECT_EQ(t.h->answers, (std::vector<Outcome>{"hints active"}));
  EXPECT_EQ(t.h->calls(),
            concat({end_mode_calls(), {"present DP-1 1920x1080", "park_overlays except DP-1",
                                       "capture_keyboard DP-1 false"}}));
  EXPECT_EQ(t.h->app->mode(), ModeKind::Grid);
}

TEST(AppHints, TheQueryCarriesTheScopeAndDeadline) {
  struct Case {
    std::optional<HintScope> requested;
    HintScope configured;
    HintScope asked;
  };
  const Case cases[] = {
      {std::nullopt, HintScope::Output, HintScope::Output},
      {std::nullopt, HintScope::Window, HintScope::Window},
      {HintScope::Output, HintScope::Window, HintScope::Output},
      {HintScope::Window, HintScope::Output, HintScope::Window},
  };
  for (const Case& c : cases) {
    Config config;
    config.hints.scope = c.configured;
    config.hints.deadline_ms = 120;
    HintHarness t(config);
    t.h->start(hints(GridAction::Choose, c.requested));
    ASSERT_EQ(t.source->queries.size(), 1u);
    EXPECT_EQ(t.source->queries[0].scope, c.asked);
    EXPECT_EQ(t.source->queries[0].deadline, std::chrono::milliseconds(120));
  }
}

TEST(AppHints, ACompleteLabelActsAtTheCentreOfItsControl) {
  struct Case {
    GridAction action;
    std::string typed;  // ends with an action key when the action is choose
    Calls calls;
  };
  const Case cases[] = {
      {GridAction::Left, "b", concat({{"warp 140 215", "click left"}, cancel_calls()})},
      {GridAction::Move, "c", concat({{"warp 340 215"}, cancel_calls()})},
      {GridAction::DoubleClick, "a",
       concat({{"warp 300 65", "click left", "click left"}, cancel_calls()})},
      {GridAction::ScrollDown, "a", {"warp 300 65", "scroll down 15"}},
      // Choose: the label selects (a redraw), the action key acts.
      {GridAction::Choose, "cf",
       concat({{"present DP-1 1920x1080", "warp 340 215", "click right"},
               cancel_calls()})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    HintHarness t;
    t.show(three_controls(), c.action);
    t.h->type(c.typed);
    EXPECT_EQ(t.h->calls(), c.calls);
  }
}

TEST(AppHints, TypedLettersNarrowLabelsOfTheShortestCommonLength) {
  // 30 controls in a row need two letters; "bc" is the 29th, centred on (28 * 60 + 25, 10).
  HintResult many;
  for (std::uint32_t i = 0; i < 30; ++i) many.targets.push_back(control(i * 60, 0, 50, 20));
  HintHarness t;
  t.show(many, GridAction::Move);

  // No label continues with "z": dropped without a redraw.
  t.h->type("z");
  EXPECT_TRUE(t.h->calls().empty());
  t.h->type("b");
  EXPECT_EQ(t.h->calls(), Calls{"present DP-1 1920x1080"});
  // "be" does not exist (only "ba" to "bd"); back to "b", then "bc".
  t.h->type("e");
  EXPECT_TRUE(t.h->calls().empty());
  t.h->type("c");
  EXPECT_EQ(t.h->calls(), concat({{"warp 1705 10"}, cancel_calls()}));
}

TEST(AppHints, TheDescendKeyOpensARefinedGridOverTheControl) {
  HintHarness t;
  t.show(three_controls());
  t.h->type("a");
  t.h->press("Return");
  EXPECT_EQ(t.h->calls(), (Calls{"present DP-1 1920x1080", "present DP-1 1920x1080"}));

  // The search field (400 x 30) splits into eight cells of 50 x 30 at the second level's
  // minimum tile size (48 x 27): "c" is the third, centred on (225, 65).
  t.h->type("c");
  t.h->press("s");
  EXPECT_EQ(t.h->calls(), concat({{"present DP-1 1920x1080", "warp 225 65",
                                   "click left"},
                                  cancel_calls()}));
}

TEST(AppHints, BackFromTheRefinedGridReturnsToTheLabels) {
  HintHarness t;
  t.show(three_controls());
  t.h->type("a");
  t.h->press("Return");
  t.h->press("BackSpace");
  t.h->calls();
  // The labels again: "b" is the OK button.
  t.h->type("b");
  t.h->press("space");
  EXPECT_EQ(t.h->calls(),
            concat({{"present DP-1 1920x1080", "warp 140 215"}, cancel_calls()}));
}

TEST(AppHints, AControlTooSmallToRefineStaysSelected) {
  HintHarness t;
  t.show(three_controls());
  t.h->type("b");
  t.h->press("Return");
  EXPECT_EQ(t.h->calls(), Calls{"present DP-1 1920x1080"});
  t.h->press("s");
  EXPECT_EQ(t.h->calls(), concat({{"warp 140 215", "click left"}, cancel_calls()}));
}

TEST(AppHints, WithNothingToLabelTheGridIsShownAndTheReasonLogged) {
  struct Case {
    std::string what;
    bool with_source;
    HintResult result;
    std::string reason;
  };
  const Case cases[] = {
      {"no source", false, {}, "no accessibility"},
      {"the source's reason", true, {{}, "every application past the deadline"},
       "every application past the deadline"},
      {"nothing and no reason", true, {}, "nothing actionable"},
      {"everything off the output", true, {{control(1920, 0, 50, 50), control(0, 1080, 9, 9)}, {}},
       "no control on the output"},
  };
  install_logger();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto h = make_harness();
    auto record = std::make_shared<HintSourceRecord>();
    if (c.with_source) h->app->set_hint_source(std::make_unique<FakeHintSource>(record));
    ::testing::internal::CaptureStderr();
    h->start(hints(GridAction::Left));
    if (c.with_source) {
      ASSERT_TRUE(record->reply(c.result));
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log, HasSubstr("no controls to label; showing the grid instead reason=\"" +
                               c.reason + "\""));
    EXPECT_EQ(h->answers, (std::vector<Outcome>{"grid active"}));
    // The grid of the focused output, with the requested action: "ia" is centred on (816, 567).
    h->calls();
    h->type("ia");
    EXPECT_EQ(h->calls(), concat({{"present DP-1 1920x1080", "warp 816 567",
                                   "click left"},
                                  cancel_calls()}));
  }
}

TEST(AppHints, AFailingStartIsAnsweredLikeTheGrid) {
  struct Case {
    std::string what;
    std::function<void(RecordingBackend&)> setup;
    std::string error;
  };
  const Case cases[] = {
      {"focus query fails",
       [](RecordingBackend& b) {
         b.fake_compositor().focused =
             std::unexpected(ControlError{"SWAYSOCK is unset; cannot connect to Sway"});
       },
       "SWAYSOCK is unset; cannot connect to Sway"},
      {"focused output unknown",
       [](RecordingBackend& b) { b.fake_compositor().focused = std::optional<std::string>("HDMI-A-9"); },
       "focused output HDMI-A-9 is not active"},
      {"keyboard capture fails",
       [](RecordingBackend& b) { b.failures["capture_keyboard"] = "overlay for output DP-1 is unavailable"; },
       "overlay for output DP-1 is unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HintHarness t;
    c.setup(*t.h->backend);
    t.h->start(hints());
    t.source->reply(three_controls());
    EXPECT_EQ(t.h->answers, (std::vector<Outcome>{std::unexpected(c.error)}));
    EXPECT_EQ(t.h->app->mode(), ModeKind::Idle);
    EXPECT_FALSE(t.h->backend->capture_active);
  }
}

TEST(AppHints, AnythingThatComesFirstEndsTheQueryAndALateReplyIsIgnored) {
  struct Case {
    std::string what;
    std::function<void(Harness&)> interrupt;
    std::vector<Outcome> answers;
    ModeKind mode;
  };
  const Case cases[] = {
      {"cancel request", [](Harness& h) { h.start(command::Cancel{}); },
       {std::unexpected(kCancelled), "cancelled"}, ModeKind::Idle},
      {"grid request", [](Harness& h) { h.start(grid()); },
       {std::unexpected(kCancelled), "grid active"}, ModeKind::Grid},
      {"mouse request", [](Harness& h) { h.start(command::Mouse{}); },
       {std::unexpected(kCancelled), "mouse mode active"}, ModeKind::Mouse},
      {"reload request", [](Harness& h) { h.start(command::Reload{}); },
       {std::unexpected(kCancelled),
        std::unexpected(std::string("HOME and XDG_CONFIG_HOME are both unset"))},
       ModeKind::Idle},
      {"output layout change", [](Harness& h) { h.app->on_cancel(); },
       {std::unexpected(kCancelled)}, ModeKind::Idle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HintHarness t;
    // The reload reads no file: neither configuration directory is known.
    unsetenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    const std::string saved_home = home ? home : "";
    unsetenv("HOME");
    t.h->start(hints(GridAction::Left));
    c.interrupt(*t.h);
    if (home) setenv("HOME", saved_home.c_str(), 1);
    EXPECT_EQ(t.h->answers, c.answers);
    EXPECT_EQ(t.source->cancels, 1);
    EXPECT_FALSE(t.source->running);
    EXPECT_EQ(t.h->app->mode(), c.mode);

    // The source should stay silent now; a reply anyway changes nothing.
    t.h->calls();
    ASSERT_EQ(t.source->all.size(), 1u);
    t.source->all[0](three_controls());
    EXPECT_TRUE(t.h->calls().empty());
    EXPECT_EQ(t.h->answers.size(), c.answers.size());
    EXPECT_EQ(t.h->app->mode(), c.mode);
  }
}

TEST(AppHints, ASecondHintsRequestReplacesTheFirstQuery) {
  HintHarness t;
  t.h->start(hints(GridAction::Left));
  t.h->start(hints(GridAction::Move));
  EXPECT_EQ(t.h->answers, (std::vector<Outcome>{std::unexpected(kCancelled)}));
  ASSERT_EQ(t.source->all.size(), 2u);

  // The first query's reply comes too late; the second's shows the labels.
  t.source->all[0](three_controls());
  EXPECT_EQ(t.h->answers.size(), 1u);
  EXPECT_EQ(t.h->app->mode(), ModeKind::Idle);
  ASSERT_TRUE(t.source->reply(three_controls()));
  EXPECT_EQ(t.h->answers.back(), Outcome("hints active"));
  t.h->calls();
  t.h->type("b");
  EXPECT_EQ(t.h->calls(), concat({{"warp 140 215"}, cancel_calls()}));
}

TEST(AppHints, ARunningModeEndsWhenHintsAreRequested) {
  HintHarness t;
  t.h->start(command::Mouse{});
  ASSERT_EQ(t.h->app->mode(), ModeKind::Mouse);
  t.h->start(hints());
  EXPECT_EQ(t.h->app->mode(), ModeKind::Idle);
  EXPECT_FALSE(t.h->backend->capture_active);
}

TEST(AppHints, AClientStillWaitingWhenTheDaemonStopsIsAnswered) {
  std::vector<Outcome> answers;
  {
    HintHarness t;
    t.h->app->start_command(hints(), [&answers](Outcome outcome) { answers.push_back(outcome); });
    ASSERT_TRUE(answers.empty());
  }
  EXPECT_EQ(answers, (std::vector<Outcome>{std::unexpected(std::string("daemon stopped"))}));
}

// Labels from remembered controls show at once, but nothing acts on them until the final
// result agrees: a scrolled page may have moved every control without an event.
TEST(AppHints, KeysOnRememberedLabelsWaitForTheFinalResult) {
  HintResult moved = three_controls();
  moved.targets[0].rect.y = 400;  // "OK" went down: "b" is now "Cancel"
  HintResult none;
  none.empty_reason = "every application past the deadline";
  struct Case {
    std::string what;
    HintResult final_result;
    std::vector<std::string> calls;  // after the final result, with "b" typed before it
    ModeKind mode;
  };
  const Case cases[] = {
      {"the same controls: the held key acts", three_controls(),
       concat({{"warp 140 215", "click left"}, cancel_calls()}),
       ModeKind::Idle},
      // The held key is dropped: it was meant for a label that is gone.
      {"a control moved: labelled again", moved,
       concat({end_mode_calls(), {"present DP-1 1920x1080", "park_overlays except DP-1",
                                  "capture_keyboard DP-1 false"}}),
       ModeKind::Grid},
      {"nothing confirmed: the grid", none,
       concat({{"focused_output"}, end_mode_calls(), {"present DP-1 1920x1080", "park_overlays except DP-1",
                                  "capture_keyboard DP-1 false"}}),
       ModeKind::Grid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HintHarness t;
    HintResult first = three_controls();
    first.provisional = true;
    t.h->start(hints(GridAction::Left));
    ASSERT_TRUE(t.source->reply(first));
    ASSERT_EQ(t.h->answers, (std::vector<Outcome>{"hints active"}));
    t.h->calls();
    t.h->type("b");
    EXPECT_TRUE(t.h->calls().empty());
    ASSERT_TRUE(t.source->reply(c.final_result));
    EXPECT_EQ(t.h->calls(), c.calls);
    EXPECT_EQ(t.h->app->mode(), c.mode);
    EXPECT_EQ(t.h->answers.size(), 1u);
  }
  // After relabelling, "b" is the control now second in reading order.
  HintHarness t;
  HintResult first = three_controls();
  first.provisional = true;
  t.h->start(hints(GridAction::Move));
  ASSERT_TRUE(t.source->reply(first));
  ASSERT_TRUE(t.source->reply(moved));
  t.h->calls();
  t.h->type("b");
  EXPECT_EQ(t.h->calls(), concat({{"warp 340 215"}, cancel_calls()}));
}

TEST(AppHints, LeavingRememberedLabelsIsAtOnceAndEndsTheCheck) {
  HintHarness t;
  HintResult first = three_controls();
  first.provisional = true;
  t.h->start(hints(GridAction::Left));
  ASSERT_TRUE(t.source->reply(first));
  t.h->calls();
  const int cancels = t.source->cancels;
  t.h->press("Escape");
  EXPECT_EQ(t.h->app->mode(), ModeKind::Idle);
  EXPECT_EQ(t.source->cancels, cancels + 1);
  EXPECT_FALSE(t.source->running);
  // A final result that comes anyway changes nothing.
  t.h->calls();
  t.source->all[0](three_controls());
  EXPECT_TRUE(t.h->calls().empty());
  EXPECT_EQ(t.h->app->mode(), ModeKind::Idle);
}

}  // namespace
}  // namespace tarvik::testing

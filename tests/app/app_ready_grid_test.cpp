// Root grids drawn while idle. Every case runs twice, on a daemon that draws ahead and on one
// that does not (release_idle_memory), and both must show the same pixels: a frame drawn ahead
// is only ever shown where a fresh one would look exactly like it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/app_support.h"
#include "config/config.h"

namespace tarvik::testing {
namespace {

Command grid_command(GridOptions options = {}) { return command::Grid{std::move(options)}; }

// Draws what the pending timers ask for, as the event loop would once the daemon idles.
void idle(Harness& h) {
  while (h.fire(TimerKind::ReadyGrids)) {
  }
}

int drawn(const Harness& h) {
  int count = 0;
  for (const auto& [output, targets] : h.backend->targets) count += targets;
  return count;
}

std::unique_ptr<RecordingBackend> two_outputs(std::string focused) {
  auto backend = std::make_unique<RecordingBackend>();
  backend->set_outputs({OutputRecord{"DP-1", 0, 0, 1280, 720}, OutputRecord{"DP-2", 1280, 0, 800, 600}});
  backend->fake_compositor().focused = std::optional<std::string>(std::move(focused));
  return backend;
}

class ReadyGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tarvik-ready-grid-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  struct Case {
    std::string what;
    Config config;
    std::function<std::unique_ptr<RecordingBackend>()> backend;
    // Between drawing ahead and the request; may rewrite the configuration file.
    std::function<void(Harness&, const std::string& config_file)> meanwhile;
    GridOptions options;
    // Frames the request itself draws on the daemon that drew ahead.
    int drawn_by_request;
  };

  // Runs `c` on both daemons; the frames shown must be byte for byte the same.
  void run(const Case& c) {
    std::map<std::string, std::vector<std::uint8_t>> shown[2];
    for (const bool ahead : {true, false}) {
      const std::string file = (dir_ / (ahead ? "ahead.toml" : "fresh.toml")).string();
      std::ofstream(file) << "";
      Config config = c.config;
      config.general.release_idle_memory = !ahead;
      auto h = make_harness(config, c.backend ? c.backend() : nullptr, file);
      ASSERT_TRUE(h) << c.what;
      EXPECT_EQ(h->pending(TimerKind::ReadyGrids).has_value(), ahead) << c.what;
      idle(*h);
      // Nothing is shown while idle.
      EXPECT_TRUE(h->backend->frames.empty()) << c.what;
      if (c.meanwhile) {
        c.meanwhile(*h, file);
        idle(*h);
      }
      const int before = drawn(*h);
      ASSERT_EQ(h->request(grid_command(c.options)), "grid active") << c.what;
      if (ahead) {
        EXPECT_EQ(drawn(*h) - before, c.drawn_by_request) << c.what;
      }
      shown[ahead ? 0 : 1] = h->backend->frames;
    }
    EXPECT_FALSE(shown[0].empty()) << c.what;
    EXPECT_TRUE(shown[0] == shown[1]) << c.what << ": the frames drawn ahead differ";
  }

  std::filesystem::path dir_;
};

TEST_F(ReadyGridTest, APlainGridRequestShowsTheRootGridDrawnWhileIdle) {
  Config all;
  all.general.scope = OutputScope::All;
  GridOptions dp2;
  dp2.output = "DP-2";
  GridOptions action;
  action.action = GridAction::DoubleClick;
  const Case cases[] = {
      {"one output", {}, nullptr, nullptr, {}, 0},
      {"the focused one of two", {}, [] { return two_outputs("DP-2"); }, nullptr, {}, 0},
      {"both outputs with scope all", all, [] { return two_outputs("DP-1"); }, nullptr, {}, 0},
      {"the focused output named", {}, [] { return two_outputs("DP-2"); }, nullptr, dp2, 0},
      {"an output other than the focused one", {}, [] { return two_outputs("DP-1"); }, nullptr,
       dp2, 0},
      {"another action, same picture", {}, nullptr, nullptr, action, 0},
      {"after a mode came and went", {}, nullptr,
       [](Harness& h, const std::string&) {
         ASSERT_TRUE(h.request(command::Mouse{}));
         ASSERT_TRUE(h.request(command::Cancel{}));
       },
       {}, 0},
  };
  for (const Case& c : cases) run(c);
}

TEST_F(ReadyGridTest, WhatDiffersFromTheReadyGridIsDrawnAfresh) {
  GridOptions all;
  all.scope = OutputScope::All;
  const Case cases[] = {
      {"a reload changed the colours", {}, nullptr,
       [](Harness& h, const std::string& file) {
         std::ofstream(file) << "[ui]\nlabel_background = \"#ff000080\"\n";
         ASSERT_EQ(h.request(command::Reload{}), "configuration reloaded");
         // The new drawing ahead has not run yet.
         h.backend->scheduled.clear();
       },
       {}, 1},
      {"the overlay's scale changed", {}, nullptr,
       [](Harness& h, const std::string&) {
         h.backend->overlay_list[0].scale = 2.0;
         h.backend->scheduled.clear();
       },
       {}, 1},
      {"an output was added", {}, nullptr,
       [](Harness& h, const std::string&) {
         h.backend->set_outputs({OutputRecord{"DP-1", 0, 0, 1920, 1080},
                                 OutputRecord{"DP-3", 1920, 0, 640, 480}});
       },
       {}, 1},
      {"scope all asked for, focused configured", {}, [] { return two_outputs("DP-1"); },
       nullptr, all, 2},
  };
  for (const Case& c : cases) run(c);
}

TEST_F(ReadyGridTest, ANewConfigurationOrScaleIsDrawnAheadAgain) {
  const Case cases[] = {
      {"reload", {}, nullptr,
       [](Harness& h, const std::string& file) {
         std::ofstream(file) << "[ui]\ngrid_border = \"#00ff00ff\"\n";
         ASSERT_EQ(h.request(command::Reload{}), "configuration reloaded");
       },
       {}, 0},
      {"new scale", {}, nullptr,
       [](Harness& h, const std::string&) {
         h.backend->overlay_list[0].scale = 1.5;
         h.backend->events()->on_configured_redraw();
       },
       {}, 0},
  };
  for (const Case& c : cases) run(c);
}

// A daemon that draws ahead while idle, or one that does not, idled once, with a hint source
// the test answers for.
struct HintDaemon {
  std::unique_ptr<Harness> h;
  std::shared_ptr<HintSourceRecord> source = std::make_shared<HintSourceRecord>();
};
HintDaemon hint_daemon(bool ahead) {
  Config config;
  config.general.release_idle_memory = !ahead;
  HintDaemon d{make_harness(config)};
  d.h->app->set_hint_source(std::make_unique<FakeHintSource>(d.source));
  idle(*d.h);
  return d;
}

// Control labels are a grid session's root level too, on the same output and at the same size as
// the root grid drawn ahead; they must be drawn, not taken for it.
TEST(ReadyGrid, HintLabelsAreNeverTakenForTheRootGrid) {
  std::map<std::string, std::vector<std::uint8_t>> shown[2];
  for (const bool ahead : {true, false}) {
    auto [h, source] = hint_daemon(ahead);
    const int before = drawn(*h);
    h->start(command::Hints{HintOptions{GridAction::Choose, std::nullopt}});
    ASSERT_TRUE(source->reply(HintResult{
        {HintTarget{Rect{100, 200, 80, 30}, "push button", "OK"},
         HintTarget{Rect{300, 200, 80, 30}, "push button", "Cancel"}},
        {}}));
    ASSERT_EQ(h->answers, (std::vector<std::expected<std::string, std::string>>{"hints active"}));
    EXPECT_EQ(drawn(*h) - before, 1) << ahead;
    shown[ahead ? 0 : 1] = h->backend->frames;
  }
  EXPECT_TRUE(shown[0] == shown[1]);
}

// Where labels were shown last, the memory drawn ahead is a cleared frame instead of the root
// grid, and the next labels there are drawn only where they lie. Whatever took that memory
// meanwhile, or a grid asked for since, leaves the labels drawn whole as before.
TEST(ReadyGrid, LabelsAreDrawnIntoAFrameClearedWhileIdle) {
  using Step = std::function<void(Harness&)>;
  const Step cancel_and_idle = [](Harness& h) {
    ASSERT_TRUE(h.request(command::Cancel{}));
    idle(h);
  };
  const Step grid = [](Harness& h) { ASSERT_EQ(h.request(grid_command()), "grid active"); };
  const Step mouse = [](Harness& h) { ASSERT_EQ(h.request(command::Mouse{}), "mouse mode active"); };
  struct Case {
    std::string what;
    std::vector<Step> between;
    int targets_taken;  // by the second labels, on the daemon that draws ahead
  };
  const Case cases[] = {
      {"labels again", {cancel_and_idle}, 0},
      {"a grid between", {cancel_and_idle, grid, cancel_and_idle}, 1},
      {"mouse mode took the cleared frame", {cancel_and_idle, mouse}, 1},
  };
  const HintResult first{{HintTarget{Rect{100, 200, 80, 30}, "push button", "OK"},
                          HintTarget{Rect{300, 200, 80, 30}, "push button", "Cancel"}},
                         {}};
  // Other places, so that the old labels' pixels must go too.
  const HintResult second{{HintTarget{Rect{700, 500, 80, 30}, "push button", "Apply"}}, {}};
  for (const Case& c : cases) {
    std::map<std::string, std::vector<std::uint8_t>> shown[2];
    for (const bool ahead : {true, false}) {
      auto [h, source] = hint_daemon(ahead);
      h->start(command::Hints{HintOptions{GridAction::Choose, std::nullopt}});
      ASSERT_TRUE(source->reply(first)) << c.what;
      for (const Step& step : c.between) step(*h);
      const int before = drawn(*h);
      h->start(command::Hints{HintOptions{GridAction::Choose, std::nullopt}});
      ASSERT_TRUE(source->reply(second)) << c.what;
      ASSERT_EQ(h->answers.back(), "hints active") << c.what;
      if (ahead) {
        EXPECT_EQ(drawn(*h) - before, c.targets_taken) << c.what;
      }
      shown[ahead ? 0 : 1] = h->backend->frames;
    }
    EXPECT_TRUE(shown[0] == shown[1]) << c.what << ": the labels differ from labels drawn whole";
  }
}

// Drawn while the compositor still held the last mode's frames, a frame drawn ahead would need
// memory beyond the frames kept ready, and that memory would stay while idle.
TEST(ReadyGrid, DrawingAheadWaitsUntilTheCompositorReleasedTheLastFramesOrGivesUp) {
  auto h = make_harness();
  ASSERT_TRUE(h->request(command::Mouse{}));
  ASSERT_TRUE(h->request(command::Cancel{}));
  const int after_mode = drawn(*h);
  h->backend->held = true;
  ASSERT_TRUE(h->fire(TimerKind::ReadyGrids));  // the one the creation asked for: stale
  ASSERT_TRUE(h->fire(TimerKind::ReadyGrids));
  EXPECT_EQ(drawn(*h), after_mode);
  ASSERT_TRUE(h->pending(TimerKind::ReadyGrids)) << "no second try";
  h->backend->held = false;
  idle(*h);
  EXPECT_EQ(drawn(*h), after_mode + 1);

  ASSERT_TRUE(h->request(grid_command()));
  ASSERT_TRUE(h->request(command::Cancel{}));
  const int after_grid = drawn(*h);
  h->backend->held = true;
  // A few more tries, then it gives up until the next mode.
  int tries = 0;
  while (h->fire(TimerKind::ReadyGrids) && tries < 1000) ++tries;
  EXPECT_GT(tries, 1);
  EXPECT_LT(tries, 1000);
  EXPECT_EQ(drawn(*h), after_grid);
}

TEST(ReadyGrid, NothingIsDrawnAheadWhileAModeRunsOrWhenIdleMemoryIsGivenBack) {
  auto h = make_harness();
  ASSERT_TRUE(h->pending(TimerKind::ReadyGrids));
  // The mode starts before the daemon idled long enough: its timer does nothing.
  ASSERT_TRUE(h->request(command::Mouse{}));
  const int in_mode = drawn(*h);
  idle(*h);
  EXPECT_EQ(drawn(*h), in_mode);

  Config release;
  release.general.release_idle_memory = true;
  auto lean = make_harness(release);
  EXPECT_FALSE(lean->pending(TimerKind::ReadyGrids));
  ASSERT_TRUE(lean->request(command::Mouse{}));
  ASSERT_TRUE(lean->request(command::Cancel{}));
  EXPECT_FALSE(lean->pending(TimerKind::ReadyGrids));
}

}  // namespace
}  // namespace tarvik::testing

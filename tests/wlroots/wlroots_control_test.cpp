// The protocol-only control's choice of the focused output: the probe's answer, else the last
// grid's output, else the first output; an answer naming no active output counts as none.
#include "wlroots/wlroots_control.h"

#include <gtest/gtest.h>

namespace tarvik {
namespace {

TEST(WlrootsControl, FocusedOutputFallsBackToTheLastGridThenTheFirstOutput) {
  struct Case {
    const char* name;
    std::optional<std::string> probed;
    std::optional<std::string> last_grid;
    std::vector<OutputRecord> outputs;
    std::optional<std::string> expected;
  };
  const std::vector<OutputRecord> two{{"DP-1", 0, 0, 1920, 1080, 1},
                                      {"HDMI-A-1", -800, 0, 800, 600, 1}};
  const Case cases[] = {
      {"the probe answers", "HDMI-A-1", "DP-1", two, "HDMI-A-1"},
      {"no probe answer: the last grid's output", std::nullopt, "HDMI-A-1", two, "HDMI-A-1"},
      {"no probe answer, no grid yet: the first output", std::nullopt, std::nullopt, two,
       "DP-1"},
      {"a probed output that is gone counts as none", "DP-9", "HDMI-A-1", two, "HDMI-A-1"},
      {"a last grid output that is gone counts as none", std::nullopt, "DP-9", two, "DP-1"},
      {"no outputs at all", std::nullopt, "DP-1", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    int probes = 0;
    WlrootsControl control(WlrootsControl::Sources{
        .probe = [&] { ++probes; return c.probed; },
        .outputs = [&]() -> const std::vector<OutputRecord>& { return c.outputs; },
        .last_grid_output = [&] { return c.last_grid; },
    });
    const auto focused = control.focused_output();
    ASSERT_TRUE(focused) << c.name;
    EXPECT_EQ(*focused, c.expected) << c.name;
    EXPECT_EQ(probes, 1) << c.name;
  }
}

TEST(WlrootsControl, TheFocusedWindowIsUnknownSoThePointerStaysAndCursorCommandsFail) {
  const std::vector<OutputRecord> none;
  WlrootsControl control(WlrootsControl::Sources{
      .probe = [] { return std::optional<std::string>{}; },
      .outputs = [&]() -> const std::vector<OutputRecord>& { return none; },
      .last_grid_output = [] { return std::optional<std::string>{}; },
  });
  EXPECT_TRUE(control.pointer_to_focused_window("seat0"));
  const ControlError missing{"the virtual pointer is unavailable"};
  EXPECT_EQ(control.cursor_set("seat0", 1, 2), std::unexpected(missing));
  EXPECT_EQ(control.cursor_move("seat0", 1, 2), std::unexpected(missing));
  EXPECT_EQ(control.cursor_button("seat0", PointerButton::Left, true), std::unexpected(missing));
  EXPECT_EQ(control.cursor_click("seat0", PointerButton::Left), std::unexpected(missing));
  EXPECT_EQ(control.cursor_scroll("seat0", ScrollDirection::Up, 15), std::unexpected(missing));
}

}  // namespace
}  // namespace tarvik

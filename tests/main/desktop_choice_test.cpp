#include "main/desktop_choice.h"

#include <gtest/gtest.h>

#include <map>

namespace tarvik {
namespace {

using Environment = std::map<std::string, std::string, std::less<>>;

EnvironmentLookup lookup(const Environment& environment) {
  return [&environment](std::string_view name) -> std::optional<std::string> {
    if (auto it = environment.find(name); it != environment.end()) return it->second;
    return std::nullopt;
  };
}

TEST(DesktopChoice, OptionThenSwaySocketThenOtherCompositorsElseTheMissingSocketError) {
  struct Case {
    const char* name;
    std::optional<CompositorKind> option;
    Environment environment;
    std::optional<DesktopChoice> expected;  // nothing: the missing-socket error
  };
  const DesktopChoice sway_set{DesktopKind::Sway, "/run/sway.sock", "SWAYSOCK is set"};
  const Case cases[] = {
      {"nothing names a compositor", std::nullopt, {{"WAYLAND_DISPLAY", "wayland-1"}},
       std::nullopt},
      {"Sway", std::nullopt, {{"SWAYSOCK", "/run/sway.sock"}}, sway_set},
      {"an empty socket path still counts as set", std::nullopt, {{"SWAYSOCK", ""}},
       DesktopChoice{DesktopKind::Sway, "", "SWAYSOCK is set"}},
      {"Sway wins over another compositor's variable", std::nullopt,
       {{"SWAYSOCK", "/run/sway.sock"}, {"HYPRLAND_INSTANCE_SIGNATURE", "abc"}}, sway_set},
      {"Hyprland", std::nullopt, {{"HYPRLAND_INSTANCE_SIGNATURE", "abc"}},
       DesktopChoice{DesktopKind::Wlroots, "",
                     "SWAYSOCK is unset and HYPRLAND_INSTANCE_SIGNATURE is set (Hyprland)"}},
      {"labwc", std::nullopt, {{"LABWC_PID", "42"}},
       DesktopChoice{DesktopKind::Wlroots, "",
                     "SWAYSOCK is unset and LABWC_PID is set (labwc)"}},
      {"niri", std::nullopt, {{"NIRI_SOCKET", "/run/niri.sock"}},
       DesktopChoice{DesktopKind::Wlroots, "",
                     "SWAYSOCK is unset and NIRI_SOCKET is set (niri)"}},
      {"Plasma", std::nullopt, {{"XDG_CURRENT_DESKTOP", "KDE"}},
       DesktopChoice{DesktopKind::Kwin, "",
                     "SWAYSOCK is unset and XDG_CURRENT_DESKTOP=KDE names KDE (Plasma)"}},
      {"KDE among other desktop names", std::nullopt, {{"XDG_CURRENT_DESKTOP", "X-Test:KDE"}},
       DesktopChoice{DesktopKind::Kwin, "",
                     "SWAYSOCK is unset and XDG_CURRENT_DESKTOP=X-Test:KDE names KDE (Plasma)"}},
      {"a desktop name that only contains KDE is another desktop", std::nullopt,
       {{"XDG_CURRENT_DESKTOP", "KDEish:GNOME"}}, std::nullopt},
      {"Sway wins over Plasma", std::nullopt,
       {{"SWAYSOCK", "/run/sway.sock"}, {"XDG_CURRENT_DESKTOP", "KDE"}}, sway_set},
      {"the option chooses wlroots over SWAYSOCK", CompositorKind::Wlroots,
       {{"SWAYSOCK", "/run/sway.sock"}},
       DesktopChoice{DesktopKind::Wlroots, "", "--compositor wlroots"}},
      {"the option chooses wlroots with nothing set", CompositorKind::Wlroots, {},
       DesktopChoice{DesktopKind::Wlroots, "", "--compositor wlroots"}},
      {"the option chooses Sway over another compositor's variable", CompositorKind::Sway,
       {{"SWAYSOCK", "/run/sway.sock"}, {"NIRI_SOCKET", "/run/niri.sock"}},
       DesktopChoice{DesktopKind::Sway, "/run/sway.sock", "--compositor sway"}},
      {"Sway by the option still needs its socket", CompositorKind::Sway,
       {{"LABWC_PID", "42"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto chosen = choose_desktop(c.option, lookup(c.environment));
    if (c.expected) {
      ASSERT_TRUE(chosen) << c.name;
      EXPECT_EQ(*chosen, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(chosen) << c.name;
      EXPECT_EQ(chosen.error().message(), "SWAYSOCK is unset; cannot connect to Sway") << c.name;
    }
  }
}

// Another table: the first row that holds wins, whatever comes after it; rows of the option and
// rows of the environment never stand in for each other; "{}" in a reason is the variable's
// value.
TEST(DesktopChoice, TheFirstRuleThatHoldsChoosesFromATableOfRules) {
  const DesktopRule rules[] = {
      {{DesktopCondition::Kind::Option, CompositorKind::Wlroots}, DesktopKind::Kwin,
       "the option"},
      {{DesktopCondition::Kind::Names, CompositorKind::Sway, "XDG_CURRENT_DESKTOP", "GNOME"},
       DesktopKind::Wlroots, "{} lists GNOME"},
      {{DesktopCondition::Kind::Set, CompositorKind::Sway, "XDG_CURRENT_DESKTOP"},
       DesktopKind::Kwin, "any desktop"},
      {{DesktopCondition::Kind::Set, CompositorKind::Sway, "SWAYSOCK"}, DesktopKind::Sway,
       "socket"},
  };
  struct Case {
    const char* name;
    std::optional<CompositorKind> option;
    Environment environment;
    std::optional<DesktopChoice> expected;  // nothing: the missing-socket error
  };
  const Case cases[] = {
      {"the earlier row", std::nullopt, {{"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
       DesktopChoice{DesktopKind::Wlroots, "", "ubuntu:GNOME lists GNOME"}},
      {"the next row that holds", std::nullopt,
       {{"XDG_CURRENT_DESKTOP", "sway"}, {"SWAYSOCK", "/s"}},
       DesktopChoice{DesktopKind::Kwin, "", "any desktop"}},
      {"a row of the option without the option", std::nullopt, {}, std::nullopt},
      {"the option passes over the environment's rows", CompositorKind::Wlroots,
       {{"XDG_CURRENT_DESKTOP", "GNOME"}}, DesktopChoice{DesktopKind::Kwin, "", "the option"}},
      {"an option without a row of its own", CompositorKind::Sway, {{"SWAYSOCK", "/s"}},
       std::nullopt},
      {"Sway reads its socket", std::nullopt, {{"SWAYSOCK", "/s"}},
       DesktopChoice{DesktopKind::Sway, "/s", "socket"}},
  };
  for (const Case& c : cases) {
    const auto chosen = choose_desktop(c.option, lookup(c.environment), rules);
    if (c.expected) {
      ASSERT_TRUE(chosen) << c.name;
      EXPECT_EQ(*chosen, *c.expected) << c.name;
    } else {
      EXPECT_FALSE(chosen) << c.name;
    }
  }
}

}  // namespace
}  // namespace tarvik

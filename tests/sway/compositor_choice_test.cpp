#include "sway/compositor_choice.h"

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

TEST(CompositorChoice, OptionThenSwaySocketThenOtherCompositorsElseTheMissingSocketError) {
  struct Case {
    const char* name;
    std::optional<CompositorKind> option;
    Environment environment;
    std::optional<CompositorChoice> expected;  // nothing: the missing-socket error
  };
  const CompositorChoice sway_set{CompositorKind::Sway, "/run/sway.sock", "SWAYSOCK is set"};
  const Case cases[] = {
      {"nothing names a compositor", std::nullopt, {{"WAYLAND_DISPLAY", "wayland-1"}},
       std::nullopt},
      {"Sway", std::nullopt, {{"SWAYSOCK", "/run/sway.sock"}}, sway_set},
      {"an empty socket path still counts as set", std::nullopt, {{"SWAYSOCK", ""}},
       CompositorChoice{CompositorKind::Sway, "", "SWAYSOCK is set"}},
      {"Sway wins over another compositor's variable", std::nullopt,
       {{"SWAYSOCK", "/run/sway.sock"}, {"HYPRLAND_INSTANCE_SIGNATURE", "abc"}}, sway_set},
      {"Hyprland", std::nullopt, {{"HYPRLAND_INSTANCE_SIGNATURE", "abc"}},
       CompositorChoice{CompositorKind::Wlroots, "",
                        "SWAYSOCK is unset and HYPRLAND_INSTANCE_SIGNATURE is set (Hyprland)"}},
      {"labwc", std::nullopt, {{"LABWC_PID", "42"}},
       CompositorChoice{CompositorKind::Wlroots, "",
                        "SWAYSOCK is unset and LABWC_PID is set (labwc)"}},
      {"niri", std::nullopt, {{"NIRI_SOCKET", "/run/niri.sock"}},
       CompositorChoice{CompositorKind::Wlroots, "",
                        "SWAYSOCK is unset and NIRI_SOCKET is set (niri)"}},
      {"Plasma", std::nullopt, {{"XDG_CURRENT_DESKTOP", "KDE"}},
       CompositorChoice{CompositorKind::Wlroots, "",
                        "SWAYSOCK is unset and XDG_CURRENT_DESKTOP=KDE names KDE (Plasma)"}},
      {"KDE among other desktop names", std::nullopt, {{"XDG_CURRENT_DESKTOP", "X-Test:KDE"}},
       CompositorChoice{CompositorKind::Wlroots, "",
                        "SWAYSOCK is unset and XDG_CURRENT_DESKTOP=X-Test:KDE names KDE (Plasma)"}},
      {"a desktop name that only contains KDE is another desktop", std::nullopt,
       {{"XDG_CURRENT_DESKTOP", "KDEish:GNOME"}}, std::nullopt},
      {"Sway wins over Plasma", std::nullopt,
       {{"SWAYSOCK", "/run/sway.sock"}, {"XDG_CURRENT_DESKTOP", "KDE"}}, sway_set},
      {"the option chooses wlroots over SWAYSOCK", CompositorKind::Wlroots,
       {{"SWAYSOCK", "/run/sway.sock"}},
       CompositorChoice{CompositorKind::Wlroots, "", "--compositor wlroots"}},
      {"the option chooses wlroots with nothing set", CompositorKind::Wlroots, {},
       CompositorChoice{CompositorKind::Wlroots, "", "--compositor wlroots"}},
      {"the option chooses Sway over another compositor's variable", CompositorKind::Sway,
       {{"SWAYSOCK", "/run/sway.sock"}, {"NIRI_SOCKET", "/run/niri.sock"}},
       CompositorChoice{CompositorKind::Sway, "/run/sway.sock", "--compositor sway"}},
      {"Sway by the option still needs its socket", CompositorKind::Sway,
       {{"LABWC_PID", "42"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto chosen = choose_compositor(c.option, lookup(c.environment));
    if (c.expected) {
      ASSERT_TRUE(chosen) << c.name;
      EXPECT_EQ(*chosen, *c.expected) << c.name;
    } else {
      ASSERT_FALSE(chosen) << c.name;
      EXPECT_EQ(chosen.error().message(), "SWAYSOCK is unset; cannot connect to Sway") << c.name;
    }
  }
}

}  // namespace
}  // namespace tarvik

#include "main/desktop_choice.h"

#include <fmt/format.h>

namespace tarvik {

namespace {

using Kind = DesktopCondition::Kind;

constexpr DesktopCondition option(CompositorKind kind) { return {Kind::Option, kind}; }
constexpr DesktopCondition set(std::string_view variable) {
  return {Kind::Set, CompositorKind::Sway, variable};
}
constexpr DesktopCondition names(std::string_view variable, std::string_view name) {
  return {Kind::Names, CompositorKind::Sway, variable, name};
}

constexpr DesktopRule kRules[] = {
    {option(CompositorKind::Sway), DesktopKind::Sway, "--compositor sway"},
    {option(CompositorKind::Wlroots), DesktopKind::Wlroots, "--compositor wlroots"},
    {set("SWAYSOCK"), DesktopKind::Sway, "SWAYSOCK is set"},
    {set("HYPRLAND_INSTANCE_SIGNATURE"), DesktopKind::Wlroots,
     "SWAYSOCK is unset and HYPRLAND_INSTANCE_SIGNATURE is set (Hyprland)"},
    {set("LABWC_PID"), DesktopKind::Wlroots, "SWAYSOCK is unset and LABWC_PID is set (labwc)"},
    {set("NIRI_SOCKET"), DesktopKind::Wlroots, "SWAYSOCK is unset and NIRI_SOCKET is set (niri)"},
    // KWin has no IPC for this, but the protocols (and its fake input) do the job.
    {names("XDG_CURRENT_DESKTOP", "KDE"), DesktopKind::Kwin,
     "SWAYSOCK is unset and XDG_CURRENT_DESKTOP={} names KDE (Plasma)"},
};

bool lists(std::string_view list, std::string_view name) {
  while (true) {
    const auto colon = list.find(':');
    if (list.substr(0, colon) == name) return true;
    if (colon == std::string_view::npos) return false;
    list.remove_prefix(colon + 1);
  }
}

// The variable's value (empty for the option) when the condition holds.
std::optional<std::string> holds(const DesktopCondition& when,
                                 std::optional<CompositorKind> option,
                                 const EnvironmentLookup& environment) {
  if (option) {
    if (when.kind != Kind::Option || when.option != *option) return std::nullopt;
    return std::string();
  }
  if (when.kind == Kind::Option) return std::nullopt;
  auto value = environment(when.variable);
  if (!value || (when.kind == Kind::Names && !lists(*value, when.name))) return std::nullopt;
  return value;
}

}  // namespace

std::span<const DesktopRule> desktop_rules() { return kRules; }

std::expected<DesktopChoice, SwayError> choose_desktop(std::optional<CompositorKind> option,
                                                       const EnvironmentLookup& environment,
                                                       std::span<const DesktopRule> rules) {
  for (const DesktopRule& rule : rules) {
    auto value = holds(rule.when, option, environment);
    if (!value) continue;
    DesktopChoice choice{rule.desktop, {}, fmt::format(fmt::runtime(rule.reason), *value)};
    if (rule.desktop == DesktopKind::Sway) {
      auto socket = environment("SWAYSOCK");
      if (!socket) break;
      choice.sway_socket = std::move(*socket);
    }
    return choice;
  }
  return std::unexpected(SwayError{SwayError::Kind::MissingSocket, {}});
}

}  // namespace tarvik

#include "sway/compositor_choice.h"

#include <fmt/format.h>

#include "cli/words.h"

namespace tarvik {

namespace {

struct Signature {
  std::string_view variable;
  std::string_view compositor;
};

constexpr Signature kWlrootsSignatures[] = {
    {"HYPRLAND_INSTANCE_SIGNATURE", "Hyprland"},
    {"LABWC_PID", "labwc"},
    {"NIRI_SOCKET", "niri"},
};

// XDG_CURRENT_DESKTOP is a colon-separated list; Plasma sessions put KDE in it.
bool names_desktop(std::string_view list, std::string_view desktop) {
  while (true) {
    const auto colon = list.find(':');
    if (list.substr(0, colon) == desktop) return true;
    if (colon == std::string_view::npos) return false;
    list.remove_prefix(colon + 1);
  }
}

std::expected<CompositorChoice, SwayError> sway(const EnvironmentLookup& environment,
                                                std::string reason) {
  auto socket = environment("SWAYSOCK");
  if (!socket) return std::unexpected(SwayError{SwayError::Kind::MissingSocket, {}});
  return CompositorChoice{CompositorKind::Sway, std::move(*socket), std::move(reason)};
}

}  // namespace

std::expected<CompositorChoice, SwayError> choose_compositor(std::optional<CompositorKind> option,
                                                             const EnvironmentLookup& environment) {
  if (option) {
    const std::string reason = fmt::format("--compositor {}", word(*option));
    if (*option == CompositorKind::Sway) return sway(environment, reason);
    return CompositorChoice{CompositorKind::Wlroots, {}, reason};
  }
  if (environment("SWAYSOCK")) return sway(environment, "SWAYSOCK is set");
  for (const Signature& signature : kWlrootsSignatures) {
    if (environment(signature.variable)) {
      return CompositorChoice{
          CompositorKind::Wlroots, {},
          fmt::format("SWAYSOCK is unset and {} is set ({})", signature.variable,
                      signature.compositor)};
    }
  }
  // KWin has no IPC for this, but the protocols (and its fake input) do the job.
  if (auto desktop = environment("XDG_CURRENT_DESKTOP");
      desktop && names_desktop(*desktop, "KDE")) {
    return CompositorChoice{
        CompositorKind::Wlroots, {},
        fmt::format("SWAYSOCK is unset and XDG_CURRENT_DESKTOP={} names KDE (Plasma)", *desktop)};
  }
  return std::unexpected(SwayError{SwayError::Kind::MissingSocket, {}});
}

}  // namespace tarvik

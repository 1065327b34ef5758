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
  return std::unexpected(SwayError{SwayError::Kind::MissingSocket, {}});
}

}  // namespace tarvik

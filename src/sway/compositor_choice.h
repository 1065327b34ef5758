// Which compositor control the daemon runs with: the option when given, else what the
// environment says about the session. Pure: the environment comes in as a lookup.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "sway/sway_error.h"

namespace tarvik {

struct CompositorChoice {
  CompositorKind kind = CompositorKind::Sway;
  // Sway's IPC socket path, exactly as SWAYSOCK gave it; empty for wlroots.
  std::string sway_socket;
  // Why this control, for the log: "--compositor wlroots", "SWAYSOCK is set", ...
  std::string reason;
  bool operator==(const CompositorChoice&) const = default;
};

// The value of an environment variable, nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The option wins. Without it: SWAYSOCK set means Sway; else a variable that another compositor
// of the wlroots protocols sets (Hyprland's HYPRLAND_INSTANCE_SIGNATURE, labwc's LABWC_PID,
// niri's NIRI_SOCKET) means wlroots, and so does a Plasma session (KDE among the names in
// XDG_CURRENT_DESKTOP); else MissingSocket. Sway chosen by the option needs SWAYSOCK too.
std::expected<CompositorChoice, SwayError> choose_compositor(std::optional<CompositorKind> option,
                                                             const EnvironmentLookup& environment);

}  // namespace tarvik

// Which desktop the daemon runs on: the first rule of a small table whose condition holds, on the
// --compositor option when it is given, else on the session's environment. Pure: the
// environment comes in as a lookup. A new desktop is a row here and an adapter in desktops.cpp.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "sway/sway_error.h"

namespace tarvik {

enum class DesktopKind : std::uint8_t {
  Sway,     // Sway's IPC for commands, cursor and windows, over the wlroots protocols
  Wlroots,  // the wlroots protocols alone
  Kwin,     // the wlroots protocols, with KWin's fake input for the pointer
  Last = Kwin,
};

struct DesktopChoice {
  DesktopKind desktop = DesktopKind::Sway;
  // Sway's IPC socket path, exactly as SWAYSOCK gave it; empty for the other desktops.
  std::string sway_socket;
  // Why this desktop, for the log: "--compositor wlroots", "SWAYSOCK is set", ...
  std::string reason;
  bool operator==(const DesktopChoice&) const = default;
};

// The value of an environment variable, nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// What a rule looks at.
struct DesktopCondition {
  enum class Kind : std::uint8_t {
    Option,  // --compositor names `option`
    Set,     // `variable` is set, to anything
    Names,   // `variable` is a colon-separated list with `name` among its entries
  };
  Kind kind = Kind::Set;
  CompositorKind option = CompositorKind::Sway;
  std::string_view variable = {};
  std::string_view name = {};
};

struct DesktopRule {
  DesktopCondition when;
  DesktopKind desktop;
  // The reason for the log; "{}" stands for the variable's value.
  std::string_view reason;
};

// The daemon's rules, in order: the option's, then Sway by its socket, then the other wlroots
// compositors by the variables they set, then Plasma.
std::span<const DesktopRule> desktop_rules();

// With the option, only the option's rules count; without it, only the environment's. Sway
// needs SWAYSOCK however it was chosen; without it, and when no rule holds, MissingSocket.
std::expected<DesktopChoice, SwayError> choose_desktop(
    std::optional<CompositorKind> option, const EnvironmentLookup& environment,
    std::span<const DesktopRule> rules = desktop_rules());

}  // namespace tarvik

#include "wayland/control_commands.h"

namespace tarvik {

std::expected<std::optional<std::string>, std::string> ControlCommands::focused_output() {
  auto focused = control_.focused_output();
  if (!focused) return std::unexpected(focused.error().message());
  return *focused;
}

Status ControlCommands::pointer_to_focused_window() {
  if (auto moved = control_.pointer_to_focused_window(seat_name_); !moved) {
    return std::unexpected(moved.error().message());
  }
  return {};
}

}  // namespace tarvik

#include "wlroots/wlroots_control.h"

#include <algorithm>

#include "logging/log.h"

namespace tarvik {

namespace {

constexpr const char* kTarget = "tarvik::wayland";

// Only reached while the seat has no virtual pointer (it is being replaced, or the seat is
// gone): without one nothing here can move the pointer.
ControlStatus no_virtual_pointer() {
  return std::unexpected(ControlError{"the virtual pointer is unavailable"});
}

}  // namespace

bool WlrootsControl::active(const std::string& name) const {
  const auto& outputs = sources_.outputs();
  return std::any_of(outputs.begin(), outputs.end(),
                     [&](const OutputRecord& output) { return output.name == name; });
}

std::expected<std::optional<std::string>, ControlError> WlrootsControl::focused_output() {
  if (auto probed = sources_.probe(); probed && active(*probed)) return probed;
  const auto& outputs = sources_.outputs();
  if (auto last = sources_.last_grid_output(); last && active(*last)) {
    TARVIK_LOG(Debug, kTarget, "focus probe gave no output; using the last grid's output={}",
               *last);
    return last;
  }
  if (outputs.empty()) return std::optional<std::string>{};
  TARVIK_LOG(Debug, kTarget, "focus probe gave no output; using the first output={}",
             outputs.front().name);
  return std::optional<std::string>(outputs.front().name);
}

ControlStatus WlrootsControl::cursor_set(const std::string&, std::int64_t, std::int64_t) {
  return no_virtual_pointer();
}

ControlStatus WlrootsControl::pointer_to_focused_window(const std::string&) { return {}; }

ControlStatus WlrootsControl::cursor_move(const std::string&, double, double) {
  return no_virtual_pointer();
}

ControlStatus WlrootsControl::cursor_button(const std::string&, PointerButton, bool) {
  return no_virtual_pointer();
}

ControlStatus WlrootsControl::cursor_click(const std::string&, PointerButton) {
  return no_virtual_pointer();
}

ControlStatus WlrootsControl::cursor_scroll(const std::string&, ScrollDirection, double) {
  return no_virtual_pointer();
}

}  // namespace tarvik

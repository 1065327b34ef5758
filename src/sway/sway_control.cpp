#include "sway/sway_control.h"

namespace tarvik {

namespace {

ControlStatus passed_on(SwayStatus status) {
  if (status) return {};
  return std::unexpected(ControlError{status.error().message()});
}

}  // namespace

std::expected<std::optional<std::string>, ControlError> SwayControl::focused_output() {
  auto focused = client_.focused_output();
  if (!focused) return std::unexpected(ControlError{focused.error().message()});
  return std::move(*focused);
}

ControlStatus SwayControl::cursor_set(const std::string& seat, std::int64_t x, std::int64_t y) {
  return passed_on(client_.cursor_set(seat, x, y));
}

ControlStatus SwayControl::pointer_to_focused_window(const std::string& seat) {
  return passed_on(client_.pointer_to_focused_window(seat));
}

ControlStatus SwayControl::cursor_move(const std::string& seat, double dx, double dy) {
  const auto amounts = move_carry_.amounts(dx, dy);
  auto moved = client_.cursor_move(seat, amounts.dx, amounts.dy);
  if (moved) move_carry_.sent(amounts);
  return passed_on(std::move(moved));
}

ControlStatus SwayControl::cursor_button(const std::string& seat, PointerButton button,
                                         bool release) {
  return passed_on(client_.cursor_button(seat, button, release));
}

ControlStatus SwayControl::cursor_click(const std::string& seat, PointerButton button) {
  return passed_on(client_.cursor_click(seat, button));
}

ControlStatus SwayControl::cursor_scroll(const std::string& seat, ScrollDirection direction,
                                         double step) {
  return passed_on(client_.cursor_scroll(seat, direction, step));
}

}  // namespace tarvik

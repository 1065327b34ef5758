// The compositor control on Sway: every operation through the IPC client, its errors passed on
// with their texts. Motion through it drops fractions, which a carry adds back to later motions.
#pragma once

#include <string>
#include <utility>

#include "desktop/compositor_control.h"
#include "sway/cursor_commands.h"
#include "sway/sway_client.h"

namespace tarvik {

class SwayControl final : public CompositorControl {
 public:
  explicit SwayControl(std::string socket_path) : client_(std::move(socket_path)) {}

  const SwayClient& client() const { return client_; }

  std::expected<std::optional<std::string>, ControlError> focused_output() override;
  ControlStatus cursor_set(const std::string& seat, std::int64_t x, std::int64_t y) override;
  ControlStatus pointer_to_focused_window(const std::string& seat) override;
  ControlStatus cursor_move(const std::string& seat, double dx, double dy) override;
  ControlStatus cursor_button(const std::string& seat, PointerButton button,
                              bool release) override;
  ControlStatus cursor_click(const std::string& seat, PointerButton button) override;
  ControlStatus cursor_scroll(const std::string& seat, ScrollDirection direction,
                              double step) override;

 private:
  SwayClient client_;
  CursorMoveCarry move_carry_;
};

}  // namespace tarvik

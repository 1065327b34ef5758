// The compositor control: what the Wayland adapters ask of the compositor beyond the protocols
// it draws and clicks with. The desktop's compositor commands go through it, and the seat pointer
// falls back on its cursor commands; the Sway IPC client and the protocol-only wlroots control
// implement it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/pointer.h"

namespace tarvik {

// Why a compositor control operation failed; message() is the text the user sees.
struct ControlError {
  std::string text;
  const std::string& message() const { return text; }
  bool operator==(const ControlError&) const = default;
};

using ControlStatus = std::expected<void, ControlError>;

class CompositorControl {
 public:
  virtual ~CompositorControl() = default;
  // The output a new grid goes to; nothing when the compositor cannot tell.
  virtual std::expected<std::optional<std::string>, ControlError> focused_output() = 0;
  // Puts the pointer at (x, y) counted from the top-left corner of the output layout's bounding
  // box (not from the layout's origin: they differ when an output lies left of or above it).
  virtual ControlStatus cursor_set(const std::string& seat, std::int64_t x, std::int64_t y) = 0;
  // Brings the pointer onto the seat's focused window; a control that cannot know the focused
  // window leaves the pointer where it is.
  virtual ControlStatus pointer_to_focused_window(const std::string& seat) = 0;
  virtual ControlStatus cursor_move(const std::string& seat, double dx, double dy) = 0;
  virtual ControlStatus cursor_button(const std::string& seat, PointerButton button,
                                      bool release) = 0;
  virtual ControlStatus cursor_click(const std::string& seat, PointerButton button) = 0;
  virtual ControlStatus cursor_scroll(const std::string& seat, ScrollDirection direction,
                                      double step) = 0;
};

}  // namespace tarvik

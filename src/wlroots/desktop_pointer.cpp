#include "wlroots/desktop_pointer.h"

#include <wayland-client.h>

#include "wayland/connection.h"

namespace tarvik {

PointerStatus DesktopPointer::warp_pointer(std::int64_t x, std::int64_t y) {
  auto warped = pointer_->warp(x, y, overlays_.outputs());
  if (warped) pointer_at_.emplace(static_cast<double>(x), static_cast<double>(y));
  return warped;
}

PointerStatus DesktopPointer::move_pointer(double dx, double dy) {
  auto moved = pointer_->move(dx, dy);
  // The compositor keeps the pointer inside the layout; a move past its edge leaves this a
  // little off, until the next warp.
  if (moved && pointer_at_) {
    pointer_at_->first += dx;
    pointer_at_->second += dy;
  }
  return moved;
}

PointerStatus DesktopPointer::click(PointerButton button) {
  keyboard_.pressing();
  return pointer_->click(button);
}

PointerStatus DesktopPointer::press(PointerButton button) {
  keyboard_.pressing();
  return pointer_->set_button(button, false);
}

PointerStatus DesktopPointer::release(PointerButton button) {
  return pointer_->set_button(button, true);
}

PointerStatus DesktopPointer::scroll(ScrollDirection direction, double step) {
  return pointer_->scroll(direction, step);
}

Status DesktopPointer::set_modifiers(const KeyModifiers& modifiers) {
  auto set = modifiers_.set_modifiers(keyboard_.seat(), modifiers);
  if (!set) return set;
  if (modifiers.any()) {
    // Clicks through the compositor's cursor commands take another way in, which would reach
    // the compositor before requests still waiting on this connection.
    if (pointer_->through_cursor_commands() && !settle(display_)) {
      return std::unexpected(connection_error(display_).text);
    }
    return set;
  }
  // Only what was written out counts as released; a full socket keeps the marker, and the next
  // release or start deals with it.
  if (wl_display_flush(display_) >= 0) modifiers_.release_sent();
  return set;
}

}  // namespace tarvik

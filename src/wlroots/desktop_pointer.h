// The desktop's PointerOutput on a layer-shell desktop: the seat pointer aimed at the listed
// outputs, where the daemon last put it, presses that tell the keyboard capture (a press may take
// the keyboard from the overlay), and modifiers held by the virtual keyboard.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "desktop/pointer_output.h"
#include "wlroots/keyboard_capture.h"
#include "wlroots/overlay_set.h"
#include "wlroots/seat_pointer.h"
#include "wlroots/virtual_keyboard.h"

struct wl_display;

namespace tarvik {

class DesktopPointer final : public desktop::PointerOutput {
 public:
  // Everything but `pointer` must outlive this object; `display` is the connection of them all.
  DesktopPointer(std::unique_ptr<SeatPointer> pointer, const OverlaySet& overlays,
                 KeyboardCapture& keyboard, VirtualKeyboard& modifiers, wl_display* display)
      : pointer_(std::move(pointer)),
        overlays_(overlays),
        keyboard_(keyboard),
        modifiers_(modifiers),
        display_(display) {}

  SeatPointer& seat_pointer() { return *pointer_; }
  const SeatPointer& seat_pointer() const { return *pointer_; }

  PointerStatus warp_pointer(std::int64_t x, std::int64_t y) override;
  PointerStatus move_pointer(double dx, double dy) override;
  PointerStatus click(PointerButton button) override;
  PointerStatus press(PointerButton button) override;
  PointerStatus release(PointerButton button) override;
  PointerStatus scroll(ScrollDirection direction, double step) override;
  std::optional<std::pair<double, double>> pointer_position() const override { return pointer_at_; }
  Status set_modifiers(const KeyModifiers& modifiers) override;

 private:
  std::unique_ptr<SeatPointer> pointer_;
  const OverlaySet& overlays_;
  KeyboardCapture& keyboard_;
  VirtualKeyboard& modifiers_;
  wl_display* display_;
  std::optional<std::pair<double, double>> pointer_at_;
};

}  // namespace tarvik

#include "wlroots/seat_pointer.h"

#include <fmt/format.h>

#include "logging/log.h"
#include "wayland/pointer_warp.h"

namespace tarvik {

namespace {

constexpr const char* kTarget = "tarvik::wayland";

PointerStatus from_control(ControlStatus status) {
  if (status) return {};
  return std::unexpected(PointerError{PointerError::Kind::Backend, status.error().message()});
}

}  // namespace

SeatPointer::SeatPointer(std::unique_ptr<PointerDevice> device, CompositorControl& compositor,
                         const std::string& seat_name)
    : device_(std::move(device)), compositor_(compositor), seat_name_(seat_name) {}

void SeatPointer::create(wl_seat* seat) {
  if (device_ && device_->create(seat)) return;
  TARVIK_LOG(Warn, kTarget, "virtual pointer unavailable; using compositor cursor commands");
}

void SeatPointer::destroy() {
  if (device_) device_->destroy();
}

void SeatPointer::release_orphaned_buttons() {
  // The seat drops a release of a button that is not down (Sway sends the focused client
  // nothing), so this is harmless after a clean exit; after a killed daemon it is the only way
  // the button comes up.
  constexpr PointerButton kButtons[] = {PointerButton::Left, PointerButton::Middle,
                                        PointerButton::Right};
  if (through_cursor_commands()) {
    // The earlier daemon pressed through the cursor commands, so it is released the same way.
    for (const PointerButton button : kButtons) {
      if (auto released = compositor_.cursor_button(seat_name_, button, true); !released) {
        TARVIK_LOG(Warn, kTarget, "cannot release buttons at start-up: {}",
                   released.error().message());
        return;
      }
    }
    return;
  }
  const std::uint32_t time = event_time_ms();
  for (const PointerButton button : kButtons) device_->button(time, button_code(button), false);
}

PointerStatus SeatPointer::warp(std::int64_t x, std::int64_t y,
                                std::span<const OutputRecord> outputs) {
  const auto box = layout_box(outputs);
  if (through_cursor_commands()) {
    const std::int64_t left = box ? box->x : 0;
    const std::int64_t top = box ? box->y : 0;
    return from_control(compositor_.cursor_set(seat_name_, x - left, y - top));
  }
  const auto motion = box ? absolute_motion(*box, x, y) : std::nullopt;
  if (!motion) {
    return std::unexpected(PointerError{PointerError::Kind::Backend,
                                        fmt::format("point {},{} is outside every output", x, y)});
  }
  device_->warp(x, y, *motion);
  return {};
}

PointerStatus SeatPointer::click(PointerButton button) {
  if (through_cursor_commands()) return from_control(compositor_.cursor_click(seat_name_, button));
  const std::uint32_t time = event_time_ms();
  device_->button(time, button_code(button), true);
  device_->button(time, button_code(button), false);
  return {};
}

PointerStatus SeatPointer::set_button(PointerButton button, bool release) {
  if (through_cursor_commands()) {
    return from_control(compositor_.cursor_button(seat_name_, button, release));
  }
  device_->button(event_time_ms(), button_code(button), !release);
  return {};
}

PointerStatus SeatPointer::scroll(ScrollDirection direction, double step) {
  if (through_cursor_commands()) {
    return from_control(compositor_.cursor_scroll(seat_name_, direction, step));
  }
  device_->scroll(direction, step);
  return {};
}

PointerStatus SeatPointer::move(double dx, double dy) {
  if (through_cursor_commands()) return from_control(compositor_.cursor_move(seat_name_, dx, dy));
  device_->move(dx, dy);
  return {};
}

}  // namespace tarvik

#include "wlroots/pointer_output.h"

#include <wayland-client.h>

#include <fmt/format.h>

#include "wayland/pointer_device.h"
#include "wayland/pointer_warp.h"
#include "fake-input-client-protocol.h"
#include "logging/log.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace tarvik {

namespace {

constexpr const char* kTarget = "tarvik::wayland";

struct ScrollAxis {
  std::uint32_t axis;
  int sign;
};

ScrollAxis scroll_axis(ScrollDirection direction) {
  switch (direction) {
    case ScrollDirection::Up:
      return {WL_POINTER_AXIS_VERTICAL_SCROLL, -1};
    case ScrollDirection::Down:
      return {WL_POINTER_AXIS_VERTICAL_SCROLL, 1};
    case ScrollDirection::Left:
      return {WL_POINTER_AXIS_HORIZONTAL_SCROLL, -1};
    case ScrollDirection::Right:
      return {WL_POINTER_AXIS_HORIZONTAL_SCROLL, 1};
  }
  return {WL_POINTER_AXIS_VERTICAL_SCROLL, 1};
}

PointerStatus from_control(ControlStatus status) {
  if (status) return {};
  return std::unexpected(PointerError{PointerError::Kind::Backend, status.error().message()});
}

}  // namespace

PointerOutput::PointerOutput(zwlr_virtual_pointer_manager_v1* manager,
                             org_kde_kwin_fake_input* fake_input, CompositorControl& compositor,
                             const std::string& seat_name)
    : manager_(manager),
      compositor_(compositor),
      seat_name_(seat_name),
      fake_input_(manager ? nullptr : fake_input) {
  if (manager && fake_input) org_kde_kwin_fake_input_destroy(fake_input);
  // KWin shows the reason to whoever decides on the grant; the grant itself comes from the
  // installed desktop file.
  if (fake_input_) {
    org_kde_kwin_fake_input_authenticate(fake_input_, "tarvik",
                                         "moves, clicks and scrolls the pointer from the keyboard");
  }
}

PointerOutput::~PointerOutput() {
  destroy();
  if (manager_) zwlr_virtual_pointer_manager_v1_destroy(manager_);
  if (fake_input_) org_kde_kwin_fake_input_destroy(fake_input_);
}

void PointerOutput::create(wl_seat* seat) {
  if (manager_ && seat) {
    destroy();
    virtual_pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager_, seat);
    return;
  }
  // Fake input has no seat of its own: KWin has one seat.
  if (fake_input_) return;
  TARVIK_LOG(Warn, kTarget, "virtual pointer unavailable; using compositor cursor commands");
}

void PointerOutput::destroy() {
  if (!virtual_pointer_) return;
  zwlr_virtual_pointer_v1_destroy(virtual_pointer_);
  virtual_pointer_ = nullptr;
}

void PointerOutput::release_orphaned_buttons() {
  // The seat drops a release of a button that is not down (Sway sends the focused client
  // nothing), so this is harmless after a clean exit; after a killed daemon it is the only way
  // the button comes up.
  constexpr PointerButton kButtons[] = {PointerButton::Left, PointerButton::Middle,
                                        PointerButton::Right};
  if (!virtual_pointer_ && !fake_input_) {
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
  for (const PointerButton button : kButtons) send_button(time, button_code(button), false);
}

void PointerOutput::send_button(std::uint32_t time, std::uint32_t code, bool pressed) {
  if (!virtual_pointer_) {
    org_kde_kwin_fake_input_button(
        fake_input_, code,
        pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    return;
  }
  // Every button event closes its own frame. The protocol lets a compositor read a frame as
  // one hardware event, and Mir 2.12 does: a press and a release in one frame never reach the
  // client, so a click there was lost whole.
  zwlr_virtual_pointer_v1_button(
      virtual_pointer_, time, code,
      pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(virtual_pointer_);
}

PointerStatus PointerOutput::warp(std::int64_t x, std::int64_t y,
                                  std::span<const OutputRecord> outputs) {
  const auto box = layout_box(outputs);
  if (!virtual_pointer_ && !fake_input_) {
    const std::int64_t left = box ? box->x : 0;
    const std::int64_t top = box ? box->y : 0;
    return from_control(compositor_.cursor_set(seat_name_, x - left, y - top));
  }
  const auto motion = box ? absolute_motion(*box, x, y) : std::nullopt;
  if (!motion) {
    return std::unexpected(PointerError{PointerError::Kind::Backend,
                                        fmt::format("point {},{} is outside every output", x, y)});
  }
  if (!virtual_pointer_) {
    // KWin places it in the layout's own coordinates.
    org_kde_kwin_fake_input_pointer_motion_absolute(
        fake_input_, wl_fixed_from_double(static_cast<double>(x)),
        wl_fixed_from_double(static_cast<double>(y)));
    return {};
  }
  zwlr_virtual_pointer_v1_motion_absolute(virtual_pointer_, event_time_ms(), motion->x,
                                          motion->y, motion->x_extent, motion->y_extent);
  zwlr_virtual_pointer_v1_frame(virtual_pointer_);
  return {};
}

PointerStatus PointerOutput::click(PointerButton button) {
  if (!virtual_pointer_ && !fake_input_) {
    return from_control(compositor_.cursor_click(seat_name_, button));
  }
  std::uint32_t time = event_time_ms();
  send_button(time, button_code(button), true);
  send_button(time, button_code(button), false);
  return {};
}

PointerStatus PointerOutput::set_button(PointerButton button, bool release) {
  if (!virtual_pointer_ && !fake_input_) {
    return from_control(compositor_.cursor_button(seat_name_, button, release));
  }
  send_button(event_time_ms(), button_code(button), !release);
  return {};
}

PointerStatus PointerOutput::scroll(ScrollDirection direction, double step) {
  if (!virtual_pointer_ && !fake_input_) {
    return from_control(compositor_.cursor_scroll(seat_name_, direction, step));
  }
  std::uint32_t time = event_time_ms();
  ScrollAxis axis = scroll_axis(direction);
  if (!virtual_pointer_) {
    org_kde_kwin_fake_input_axis(fake_input_, axis.axis, wl_fixed_from_double(step * axis.sign));
    return {};
  }
  zwlr_virtual_pointer_v1_axis_source(virtual_pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
  zwlr_virtual_pointer_v1_axis_discrete(virtual_pointer_, time, axis.axis,
                                        wl_fixed_from_double(step * axis.sign),
                                        axis.sign * scroll_notches(step));
  zwlr_virtual_pointer_v1_frame(virtual_pointer_);
  return {};
}

PointerStatus PointerOutput::move(double dx, double dy) {
  if (!virtual_pointer_ && fake_input_) {
    org_kde_kwin_fake_input_pointer_motion(fake_input_, wl_fixed_from_double(dx),
                                           wl_fixed_from_double(dy));
    return {};
  }
  if (!virtual_pointer_) {
    const auto amounts = move_carry_.amounts(dx, dy);
    auto moved = compositor_.cursor_move(seat_name_, amounts.dx, amounts.dy);
    if (moved) move_carry_.sent(amounts);
    return from_control(std::move(moved));
  }
  zwlr_virtual_pointer_v1_motion(virtual_pointer_, event_time_ms(), wl_fixed_from_double(dx),
                                 wl_fixed_from_double(dy));
  zwlr_virtual_pointer_v1_frame(virtual_pointer_);
  return {};
}

}  // namespace tarvik

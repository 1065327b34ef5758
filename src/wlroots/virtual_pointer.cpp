#include "wlroots/virtual_pointer.h"

#include <wayland-client.h>

#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace tarvik {

VirtualPointer::~VirtualPointer() {
  destroy();
  zwlr_virtual_pointer_manager_v1_destroy(manager_);
}

bool VirtualPointer::create(wl_seat* seat) {
  if (!seat) return false;
  destroy();
  pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager_, seat);
  return true;
}

void VirtualPointer::destroy() {
  if (!pointer_) return;
  zwlr_virtual_pointer_v1_destroy(pointer_);
  pointer_ = nullptr;
}

void VirtualPointer::warp(std::int64_t, std::int64_t, const AbsoluteMotion& motion) {
  zwlr_virtual_pointer_v1_motion_absolute(pointer_, event_time_ms(), motion.x, motion.y,
                                          motion.x_extent, motion.y_extent);
  zwlr_virtual_pointer_v1_frame(pointer_);
}

void VirtualPointer::move(double dx, double dy) {
  zwlr_virtual_pointer_v1_motion(pointer_, event_time_ms(), wl_fixed_from_double(dx),
                                 wl_fixed_from_double(dy));
  zwlr_virtual_pointer_v1_frame(pointer_);
}

void VirtualPointer::button(std::uint32_t time, std::uint32_t code, bool pressed) {
  // Every button event closes its own frame. The protocol lets a compositor read a frame as
  // one hardware event, and Mir 2.12 does: a press and a release in one frame never reach the
  // client, so a click there was lost whole.
  zwlr_virtual_pointer_v1_button(
      pointer_, time, code,
      pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
  zwlr_virtual_pointer_v1_frame(pointer_);
}

void VirtualPointer::scroll(ScrollDirection direction, double step) {
  const ScrollAxis axis = scroll_axis(direction);
  zwlr_virtual_pointer_v1_axis_source(pointer_, WL_POINTER_AXIS_SOURCE_WHEEL);
  zwlr_virtual_pointer_v1_axis_discrete(pointer_, event_time_ms(), axis.axis,
                                        wl_fixed_from_double(step * axis.sign),
                                        axis.sign * scroll_notches(step));
  zwlr_virtual_pointer_v1_frame(pointer_);
}

std::expected<std::unique_ptr<PointerDevice>, std::string> bind_virtual_pointer(
    GlobalList& globals) {
  auto bound = globals.bind(&zwlr_virtual_pointer_manager_v1_interface, 2, 2);
  if (!bound) return std::unexpected(bound.error());
  return std::make_unique<VirtualPointer>(static_cast<zwlr_virtual_pointer_manager_v1*>(*bound));
}

}  // namespace tarvik

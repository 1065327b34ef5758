// The pointer of the daemon's seat: a pointer device (the virtual pointer, KWin's fake input)
// while one serves the seat, else the compositor's cursor commands.
#pragma once

#include <memory>
#include <span>
#include <string>

#include "core/outputs.h"
#include "desktop/compositor_control.h"
#include "desktop/pointer_output.h"
#include "wayland/pointer_device.h"

struct wl_seat;

namespace tarvik {

class SeatPointer {
 public:
  // `device` may be null; `compositor` and `seat_name` must outlive this object.
  SeatPointer(std::unique_ptr<PointerDevice> device, CompositorControl& compositor,
              const std::string& seat_name);
  SeatPointer(const SeatPointer&) = delete;
  SeatPointer& operator=(const SeatPointer&) = delete;

  const PointerDevice* device() const { return device_.get(); }
  // Whether the cursor commands stand in for a device now.
  bool through_cursor_commands() const { return !device_ || !device_->ready(); }

  // The device anew on `seat`, replacing the current one; where it cannot serve (or there is
  // none) the cursor commands stand in, and a warning says so.
  void create(wl_seat* seat);
  void destroy();
  // Start-up only: releases each button the daemon can press, through the device or else the
  // cursor commands, in case an earlier daemon died holding one (the compositor keeps it down
  // and the pointer stuck to where it was pressed).
  void release_orphaned_buttons();

  // Puts the pointer on the layout pixel (x, y) of `outputs`: through the device over the
  // layout's bounding box, else the cursor command, which counts from the box's corner.
  PointerStatus warp(std::int64_t x, std::int64_t y, std::span<const OutputRecord> outputs);
  PointerStatus click(PointerButton button);
  PointerStatus set_button(PointerButton button, bool release);
  PointerStatus scroll(ScrollDirection direction, double step);
  PointerStatus move(double dx, double dy);

 private:
  std::unique_ptr<PointerDevice> device_;
  CompositorControl& compositor_;
  const std::string& seat_name_;
};

}  // namespace tarvik

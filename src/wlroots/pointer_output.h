// Pointer output: the virtual pointer of the daemon's seat; where the compositor offers none,
// KWin's fake input; else the compositor's cursor commands (motion through them drops
// fractions, which a carry adds back to later motions).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "desktop/compositor_control.h"
#include "core/outputs.h"
#include "desktop/pointer_output.h"
#include "sway/cursor_commands.h"

struct org_kde_kwin_fake_input;
struct wl_seat;
struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;

namespace tarvik {

class PointerOutput {
 public:
  // `manager` and `fake_input` (either may be null) are owned from here on; `compositor` and
  // `seat_name` must outlive this object. The fake input is only used without a manager.
  PointerOutput(zwlr_virtual_pointer_manager_v1* manager, org_kde_kwin_fake_input* fake_input,
                CompositorControl& compositor, const std::string& seat_name);
  ~PointerOutput();
  PointerOutput(const PointerOutput&) = delete;
  PointerOutput& operator=(const PointerOutput&) = delete;

  bool manager_available() const { return manager_ != nullptr; }
  bool virtual_pointer_available() const { return virtual_pointer_ != nullptr; }
  bool fake_input_available() const { return fake_input_ != nullptr; }

  // A new virtual pointer on `seat`, replacing the current one; without a manager or a seat
  // the cursor commands stand in (and a warning says so).
  void create(wl_seat* seat);
  void destroy();
  // Start-up only: releases each button the daemon can press, through the virtual pointer or
  // else the cursor commands, in case an earlier daemon died holding one (the compositor keeps
  // it down and the pointer stuck to where it was pressed).
  void release_orphaned_buttons();

  // Puts the pointer on the layout pixel (x, y) of `outputs`: the virtual pointer's absolute
  // motion over the layout's bounding box, else the cursor command, which counts from the
  // box's corner.
  PointerStatus warp(std::int64_t x, std::int64_t y, std::span<const OutputRecord> outputs);
  PointerStatus click(PointerButton button);
  PointerStatus set_button(PointerButton button, bool release);
  PointerStatus scroll(ScrollDirection direction, double step);
  PointerStatus move(double dx, double dy);

 private:
  // One button event in a frame of its own (through the virtual pointer), or one fake input
  // request (which is an event by itself).
  void send_button(std::uint32_t time, std::uint32_t code, bool pressed);

  zwlr_virtual_pointer_manager_v1* manager_;
  CompositorControl& compositor_;
  const std::string& seat_name_;
  zwlr_virtual_pointer_v1* virtual_pointer_ = nullptr;
  org_kde_kwin_fake_input* fake_input_;
  CursorMoveCarry move_carry_;
};

}  // namespace tarvik

// Pointer devices: the protocol objects through which the daemon sends pointer events to the
// compositor (the wlroots virtual pointer, KWin's fake input), as one interface, with what
// every such device spells the same way: button codes, wheel notches and event times.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "core/pointer.h"
#include "wayland/globals.h"
#include "wayland/pointer_warp.h"

struct wl_seat;

namespace tarvik {

// Button codes of the Linux input layer.
std::uint32_t button_code(PointerButton button);
// Wheel notches for a scroll amount: amount / 15 rounded half away from zero, at least 1,
// saturated to 32 bits.
std::int32_t scroll_notches(double amount);
// Milliseconds of the monotonic clock, wrapping at 32 bits.
std::uint32_t event_time_ms();

// The wl_pointer axis of a scroll direction, and whether the direction counts down that axis.
struct ScrollAxis {
  std::uint32_t axis;
  int sign;
};
ScrollAxis scroll_axis(ScrollDirection direction);

class PointerDevice {
 public:
  virtual ~PointerDevice() = default;

  // The device's word in the log line of the globals bound at start-up ("virtual_pointer").
  virtual std::string_view log_name() const = 0;
  // Makes the device for `seat` anew (at start-up and after every output change); false when
  // it cannot serve that seat, so that the compositor's cursor commands stand in.
  virtual bool create(wl_seat* seat) = 0;
  virtual void destroy() = 0;
  // Whether events sent now reach the compositor.
  virtual bool ready() const = 0;

  // Puts the pointer on the layout pixel (x, y), which `motion` spells over the layout's
  // bounding box; each device takes the one its protocol speaks.
  virtual void warp(std::int64_t x, std::int64_t y, const AbsoluteMotion& motion) = 0;
  virtual void move(double dx, double dy) = 0;
  // One button event; `time` is event_time_ms of the action it belongs to.
  virtual void button(std::uint32_t time, std::uint32_t code, bool pressed) = 0;
  virtual void scroll(ScrollDirection direction, double step) = 0;
};

// Binds the global a device stands on: the device, or why the compositor offers none.
using BindPointerDevice =
    std::expected<std::unique_ptr<PointerDevice>, std::string> (*)(GlobalList& globals);

}  // namespace tarvik

#include "wayland/pointer_device.h"

#include <wayland-client.h>

#include <cmath>
#include <ctime>
#include <limits>

namespace tarvik {

std::uint32_t button_code(PointerButton button) {
  switch (button) {
    case PointerButton::Left:
      return 272;
    case PointerButton::Middle:
      return 274;
    case PointerButton::Right:
      return 273;
  }
  return 272;
}

std::int32_t scroll_notches(double amount) {
  double notches = std::round(amount / 15.0);
  if (!(notches >= 1.0)) return 1;  // also catches NaN
  if (notches >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(notches);
}

std::uint32_t event_time_ms() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                     static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000u;
  return static_cast<std::uint32_t>(ms);
}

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

}  // namespace tarvik

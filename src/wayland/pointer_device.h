// Pointer devices: the protocol objects through which the daemon sends pointer events to the
// compositor (the wlroots virtual pointer, KWin's fake input), as one interface, with what
// every such device spells the same way: button codes, wheel notches and event times.
#pragma once

#include <cstdint>

#include "core/pointer.h"

namespace tarvik {

// Button codes of the Linux input layer.
std::uint32_t button_code(PointerButton button);
// Wheel notches for a scroll amount: amount / 15 rounded half away from zero, at least 1,
// saturated to 32 bits.
std::int32_t scroll_notches(double amount);
// Milliseconds of the monotonic clock, wrapping at 32 bits.
std::uint32_t event_time_ms();

}  // namespace tarvik

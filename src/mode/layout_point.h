// A point of the output layout (all outputs together), in logical pixels, relative to the
// layout's origin: where the pointer is put, and where a window's controls are placed.
#pragma once

#include <cstdint>

namespace tarvik {

struct LayoutPoint {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const LayoutPoint&) const = default;
};

}  // namespace tarvik

// A control that hints label, wherever it was found (an application's accessibility tree, the
// screen image).
#pragma once

#include <string>

#include "core/geometry.h"

namespace tarvik {

struct HintTarget {
  Rect rect;          // in the queried output's logical pixels, clipped to the output and window
  std::string role;   // the accessibility role's name, such as "push button" (logs and tests)
  std::string name;   // the accessible name; may be empty
  bool operator==(const HintTarget&) const = default;
};

}  // namespace tarvik

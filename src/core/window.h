// A window as a desktop shows it, on any desktop: where it is on screen, whose it is and where
// it stands among the others. What hints ask the applications about.
#pragma once

#include <cstdint>
#include <string>

#include "core/geometry.h"

namespace tarvik {

struct Window {
  std::int64_t id = 0;
  std::int64_t pid = 0;     // 0 when the desktop does not know the client's process
  std::string title;
  std::string app_id;
  LayoutRect area;          // the client's surface area, in layout coordinates
  LayoutRect container;     // the window with its decorations
  bool focused = false;
  bool floating = false;
  bool operator==(const Window&) const = default;
};

}  // namespace tarvik

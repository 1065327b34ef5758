// Window source: the windows a desktop shows on an output, with their on-screen rectangles,
// process, title, stacking and focus. Where hints find the applications to ask.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "core/window.h"

namespace tarvik::desktop {

class WindowSource {
 public:
  virtual ~WindowSource() = default;
  // The windows shown on the output named `output`, bottom of the stack first; a failure's
  // text says why the desktop could not tell.
  virtual std::expected<std::vector<Window>, std::string> windows_on(
      const std::string& output) = 0;
};

}  // namespace tarvik::desktop

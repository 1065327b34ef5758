// The windows shown on one output, read from Sway's tree: what a hint query asks the
// applications about. Pure: the tree comes in decoded, the list goes out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sway/replies.h"

namespace tarvik {

// A rectangle in layout coordinates (the root node's), signed and wide enough for any sum of
// the tree's 32-bit fields.
struct LayoutRect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const LayoutRect&) const = default;
};

struct SwayWindow {
  std::int64_t id = 0;
  std::int64_t pid = 0;     // 0 when Sway does not know the client's process
  std::string title;
  std::string app_id;
  LayoutRect area;          // the client's surface area: container rectangle + window_rect
  LayoutRect container;     // the container, decorations included
  bool focused = false;
  bool floating = false;
  bool operator==(const SwayWindow&) const = default;
};

// The windows Sway shows on the output named `output`, tiled ones first in tree order, then
// the floating ones in stacking order (bottom first). Sway's own `visible` flag decides what is
// shown: it is false for hidden workspaces, the inactive tabs of tabbed and stacked
// containers, and views covered by a fullscreen one. Windows without an area are left out, and
// so is the scratchpad.
std::vector<SwayWindow> visible_windows(const TreeNode& root, std::string_view output);

}  // namespace tarvik

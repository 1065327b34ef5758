// The windows shown on one output, read from Sway's tree: what a hint query asks the
// applications about. Pure: the tree comes in decoded, the list goes out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/window.h"
#include "sway/replies.h"

namespace tarvik {

// The windows Sway shows on the output named `output`, tiled ones first in tree order, then
// the floating ones in stacking order (bottom first). Sway's own `visible` flag decides what is
// shown: it is false for hidden workspaces, the inactive tabs of tabbed and stacked
// containers, and views covered by a fullscreen one. Windows without an area are left out, and
// so is the scratchpad.
std::vector<Window> visible_windows(const TreeNode& root, std::string_view output);

}  // namespace tarvik

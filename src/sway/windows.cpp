#include "sway/windows.h"

#include <utility>

namespace tarvik {

namespace {

bool is_view(const TreeNode& node) {
  if (node.type != "con" && node.type != "floating_con") return false;
  return node.pid.has_value() || node.app_id.has_value() || node.shell.has_value() ||
         node.window.has_value();
}

Window window_of(const TreeNode& node, bool floating) {
  Window window;
  window.id = node.id;
  window.pid = node.pid.value_or(0);
  window.title = node.name.value_or("");
  window.app_id = node.app_id.value_or("");
  window.container = {node.rect.x, node.rect.y, node.rect.width, node.rect.height};
  window.area = {std::int64_t{node.rect.x} + node.window_rect.x,
                 std::int64_t{node.rect.y} + node.window_rect.y, node.window_rect.width,
                 node.window_rect.height};
  window.focused = node.focused;
  window.floating = floating;
  return window;
}

// Collects the views below `top` (a workspace): tiled views first, then floating ones, each
// group in document order. An explicit stack: the tree's depth is not ours to trust.
void collect(const TreeNode& top, std::vector<Window>& out) {
  std::vector<Window> floating;
  std::vector<std::pair<const TreeNode*, bool>> pending{{&top, false}};
  while (!pending.empty()) {
    auto [node, in_floating] = pending.back();
    pending.pop_back();
    if (is_view(*node) && node->visible == true && node->window_rect.width > 0 &&
        node->window_rect.height > 0) {
      (in_floating ? floating : out).push_back(window_of(*node, in_floating));
    }
    for (auto it = node->floating_nodes.rbegin(); it != node->floating_nodes.rend(); ++it) {
      pending.emplace_back(&*it, true);
    }
    for (auto it = node->nodes.rbegin(); it != node->nodes.rend(); ++it) {
      pending.emplace_back(&*it, in_floating);
    }
  }
  for (auto& window : floating) out.push_back(std::move(window));
}

}  // namespace

std::vector<Window> visible_windows(const TreeNode& root, std::string_view output) {
  std::vector<Window> out;
  for (const TreeNode& node : root.nodes) {
    if (node.type != "output" || node.name != output) continue;
    for (const TreeNode& workspace : node.nodes) collect(workspace, out);
  }
  return out;
}

}  // namespace tarvik

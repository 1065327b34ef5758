#include "a11y/cached_tree.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace tarvik {

namespace {

bool read_ref(sd_bus_message* m, atspi::ObjectRef& ref) {
  const char* name = nullptr;
  const char* path = nullptr;
  if (sd_bus_message_read(m, "(so)", &name, &path) <= 0) return false;
  ref = {name, path};
  return true;
}

}  // namespace

std::optional<std::vector<CachedItem>> read_cached_items(sd_bus_message* reply,
                                                         std::size_t limit) {
  if (reply == nullptr) return std::nullopt;
  if (sd_bus_message_enter_container(reply, 'a', "((so)(so)(so)iiassusau)") < 0) {
    return std::nullopt;
  }
  std::vector<CachedItem> items;
  while (items.size() < limit) {
    const int entered = sd_bus_message_enter_container(reply, 'r', "(so)(so)(so)iiassusau");
    if (entered < 0) return std::nullopt;
    if (entered == 0) break;
    CachedItem item;
    atspi::ObjectRef application;
    const char* name = nullptr;
    const char* description = nullptr;
    if (!read_ref(reply, item.ref) || !read_ref(reply, application) ||
        !read_ref(reply, item.parent) ||
        sd_bus_message_read(reply, "ii", &item.index, &item.child_count) <= 0 ||
        sd_bus_message_skip(reply, "as") < 0 ||
        sd_bus_message_read(reply, "sus", &name, &item.role, &description) <= 0) {
      return std::nullopt;
    }
    item.name = name;
    const void* data = nullptr;
    std::size_t size = 0;
    if (sd_bus_message_read_array(reply, 'u', &data, &size) < 0) return std::nullopt;
    const auto* words = static_cast<const std::uint32_t*>(data);
    const std::size_t count = size / sizeof(std::uint32_t);
    item.states = atspi::StateSet::from_words(count > 0 ? words[0] : 0, count > 1 ? words[1] : 0);
    if (sd_bus_message_exit_container(reply) < 0) return std::nullopt;
    items.push_back(std::move(item));
  }
  return items;
}

CachedChoice choose_from_cache(const std::vector<CachedItem>& items, const atspi::ObjectRef& root,
                               std::size_t nodes, std::size_t depth) {
  CachedChoice choice;
  std::map<atspi::ObjectRef, std::vector<const CachedItem*>> children;
  const CachedItem* top = nullptr;
  for (const CachedItem& item : items) {
    children[item.parent].push_back(&item);
    if (item.ref == root) top = &item;
  }
  if (top == nullptr) return choice;
  choice.found_root = true;
  for (auto& [parent, list] : children) {
    std::stable_sort(list.begin(), list.end(),
                     [](const CachedItem* a, const CachedItem* b) { return a->index < b->index; });
  }
  struct Step {
    const CachedItem* item;
    std::size_t depth;
    std::vector<std::size_t> clips;
  };
  std::vector<Step> pending{{top, 0, {}}};
  std::set<atspi::ObjectRef> met;
  std::size_t visited = 0;
  while (!pending.empty()) {
    Step step = std::move(pending.back());
    pending.pop_back();
    const CachedItem& item = *step.item;
    if (!met.insert(item.ref).second) continue;
    if (visited >= nodes) {
      choice.truncated = true;
      break;
    }
    ++visited;
    // GTK 4 reports the showing state for windows only, as for the walk.
    if (atspi::is_actionable(item.role, item.states, false, false)) {
      choice.elements.push_back({item.ref, item.role, item.name, step.clips});
    }
    if (!item.states.has(atspi::Visible) || atspi::is_leaf_control(item.role)) continue;
    if (step.depth + 1 >= depth) continue;
    std::vector<std::size_t> clips = step.clips;
    if (atspi::clips_children(item.role)) {
      clips.push_back(choice.containers.size());
      choice.containers.push_back(item.ref);
    }
    const auto below = children.find(item.ref);
    const std::size_t listed = below == children.end() ? 0 : below->second.size();
    if (listed < static_cast<std::size_t>(std::max(item.child_count, 0))) {
      choice.frontier.push_back({item.ref, step.depth, clips});
      continue;
    }
    if (below == children.end()) continue;
    // Reversed onto the stack, so the first child comes out first.
    for (auto it = below->second.rbegin(); it != below->second.rend(); ++it) {
      pending.push_back({*it, step.depth + 1, clips});
    }
  }
  return choice;
}

}  // namespace tarvik

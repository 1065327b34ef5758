// A whole application's tree in one answer: the items of its org.a11y.atspi.Cache (GTK 4
// keeps one), and the same choice of elements that a walk of the tree node by node makes, so
// that only the chosen elements' places remain to be asked. GTK 4 lists in its cache only the
// elements someone has asked about, so a node with fewer children there than it says it has
// is left for the walk. Pure apart from the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

#include "a11y/atspi_messages.h"
#include "a11y/roles.h"

namespace tarvik {

struct CachedItem {
  atspi::ObjectRef ref;
  atspi::ObjectRef parent;
  std::int32_t index = 0;  // among the parent's children
  std::int32_t child_count = 0;
  std::uint32_t role = 0;
  atspi::StateSet states;
  std::string name;
};

// Reads GetItems' a((so)(so)(so)iiassusau), at most `limit` items (the rest are not read):
// nothing for a reply of another shape.
std::optional<std::vector<CachedItem>> read_cached_items(sd_bus_message* reply,
                                                         std::size_t limit);

struct CachedChoice {
  struct Element {
    atspi::ObjectRef ref;
    std::uint32_t role = 0;
    std::string name;
    // The scrolled containers above it, outermost first: its visible part is inside each.
    std::vector<std::size_t> clips;  // indexes in `containers`
  };
  std::vector<Element> elements;
  // Nodes whose children the cache does not list in full: the walk goes on below them.
  struct Frontier {
    atspi::ObjectRef ref;
    std::size_t depth = 0;
    std::vector<std::size_t> clips;  // its own among them when it scrolls its children
  };
  std::vector<Frontier> frontier;
  std::vector<atspi::ObjectRef> containers;
  bool truncated = false;  // more nodes below `root` than `nodes` allows
  bool found_root = false;
};

// The elements below `root` that a walk labels: actionable ones, going below visible
// elements other than leaf controls, at most `depth` levels and `nodes` elements; items whose
// parents form a cycle are met once.
CachedChoice choose_from_cache(const std::vector<CachedItem>& items, const atspi::ObjectRef& root,
                               std::size_t nodes, std::size_t depth);

}  // namespace tarvik

// How a hint query finds the elements of one window: with the Collection interface where the
// application offers it, from its cache of the tree (GTK 4), or walking the tree node by node,
// bounded in nodes and depth. Each element found is asked for its place (add_element).
#include <algorithm>
#include <set>
#include <utility>

#include "a11y/atspi_source.h"
#include "a11y/cached_tree.h"
#include "a11y/hint_query_run.h"
#include "a11y/roles.h"
#include "logging/log.h"

namespace tarvik {

namespace {

constexpr const char* log_target = "tarvik::a11y";

using atspi::ObjectRef;

}  // namespace

struct HintQueryRun::Node {
  ObjectRef ref;
  std::size_t depth = 0;
  std::optional<LayoutRect> clip;
  std::optional<std::uint32_t> role;
  std::optional<atspi::StateSet> states;
  std::optional<std::vector<ObjectRef>> children;
  int waiting = 2;
  bool clip_unknown = false;
};

void HintQueryRun::collect(std::size_t w) {
  if (windows_[w].rules.relative_root_panes) collect_subareas(w);
  if (windows_[w].collection && limits_.use_collection) {
    collect_matches(w, windows_[w].frame, 0);
  } else if (limits_.use_cache) {
    collect_cached(w);
  } else {
    visit(w, windows_[w].frame, 0, std::nullopt);
  }
}

// The Collection rules: controls by role, then anything else that takes the focus. Both ask
// for shown elements (see roles.h); is_actionable sorts the second kind out.
void HintQueryRun::collect_matches(std::size_t w, const ObjectRef& root, std::size_t nesting) {
  // Two rules, answered in the tree's order; an element both name comes once.
  auto found = std::make_shared<std::vector<std::vector<ObjectRef>>>(2);
  auto answered = std::make_shared<int>(0);
  const atspi::MatchRule rules[] = {
      {atspi::shown_states(), atspi::control_role_words(), 0},
      {atspi::shown_states().with(atspi::Focusable), {}, 0},
  };
  const std::size_t count = windows_[w].rules.focusable_rule ? 2 : 1;
  for (std::size_t i = 0; i < count; ++i) {
    call_for(w, atspi::collection_matches(root), atspi::match_rule(rules[i]),
             [this, w, i, found, answered, nesting, count](sd_bus_message* reply) {
               (*found)[i] = atspi::read_refs(reply).value_or(std::vector<ObjectRef>{});
               TARVIK_LOG(Trace, log_target, "matches rule={} count={} us={}", i,
                          (*found)[i].size(), elapsed_us());
               if (++*answered < static_cast<int>(count)) return;
               std::set<ObjectRef> seen;
               for (const auto& list : *found) {
                 for (const ObjectRef& ref : list) {
                   if (!seen.insert(ref).second) continue;
                   // An application that lists more than any window holds is not believed
                   // beyond that: the query stays bounded in calls and memory.
                   if (++windows_[w].visited > limits_.nodes_per_window) {
                     windows_[w].truncated = true;
                     return;
                   }
                   call_for(w, atspi::accessible_call(ref, "GetRole"), nullptr,
                            [this, w, ref, nesting](sd_bus_message* r) {
                              const auto role = atspi::read_u32(r);
                              if (!role) return;
                              if (*role == atspi::InternalFrame) {
                                descend(w, ref, nesting);
                                return;
                              }
                              // The rules asked for these states: only the role is left.
                              if (atspi::is_actionable(*role,
                                                       atspi::shown_states().with(atspi::Focusable),
                                                       false, true)) {
                                add_element(w, ref, *role, std::nullopt);
                              }
                            });
                 }
               }
             });
  }
}

// Collection stops at an embedded document (Firefox's pages sit in an internal frame): the
// query goes on inside each, a few levels deep at most.
void HintQueryRun::descend(std::size_t w, const ObjectRef& internal_frame, std::size_t nesting) {
  constexpr std::size_t deepest = 4;
  if (nesting + 1 >= deepest) return;
  call_for(w, atspi::accessible_call(internal_frame, "GetChildren"), nullptr,
           [this, w, nesting](sd_bus_message* r) {
             for (const ObjectRef& document : atspi::read_refs(r).value_or(std::vector<ObjectRef>{})) {
               collect_matches(w, document, nesting + 1);
             }
           });
}

// The application's whole tree in one call where it keeps a cache (GTK 4): the same choice as
// a walk, with only the chosen elements' places left to ask. Without a cache, the walk.
void HintQueryRun::collect_cached(std::size_t w) {
  const MethodCall get_items{windows_[w].frame.name, "/org/a11y/atspi/cache",
                             "org.a11y.atspi.Cache", "GetItems"};
  call_for(w, get_items, nullptr, [this, w](sd_bus_message* reply) {
    // Far more items than a walk would visit are not read: the answer may be nonsense.
    const std::size_t limit = limits_.nodes_per_window * 20;
    const auto items = read_cached_items(reply, limit);
    auto choice = std::make_shared<CachedChoice>();
    if (items) {
      *choice = choose_from_cache(*items, windows_[w].frame, limits_.nodes_per_window,
                                  limits_.depth);
    }
    TARVIK_LOG(Trace, log_target, "cache items={} chosen={} us={}", items ? items->size() : 0,
               choice->elements.size(), elapsed_us());
    if (!choice->found_root) {
      visit(w, windows_[w].frame, 0, std::nullopt);
      return;
    }
    if (choice->truncated) windows_[w].truncated = true;
    auto clips = std::make_shared<std::vector<std::optional<Extents>>>(choice->containers.size());
    auto left = std::make_shared<std::size_t>(choice->containers.size());
    auto place = [this, w, choice, clips] {
      // Nothing: no visible part is known, and nothing below is placed.
      auto clip_of = [&](const std::vector<std::size_t>& chain)
          -> std::optional<std::optional<LayoutRect>> {
        std::optional<LayoutRect> clip;
        for (std::size_t c : chain) {
          if (!(*clips)[c]) return std::nullopt;
          const Extents& e = *(*clips)[c];
          const LayoutRect rect{e.x, e.y, e.width, e.height};
          clip = clip ? intersect(rect, *clip) : rect;
        }
        return clip;
      };
      for (const CachedChoice::Element& element : choice->elements) {
        if (auto clip = clip_of(element.clips)) {
          add_element(w, element.ref, element.role, *clip, &element.name);
        }
      }
      for (const CachedChoice::Frontier& node : choice->frontier) {
        if (auto clip = clip_of(node.clips)) walk_children(w, node.ref, node.depth, *clip);
      }
    };
    if (choice->containers.empty()) {
      place();
      return;
    }
    for (std::size_t c = 0; c < choice->containers.size(); ++c) {
      call_for(w, atspi::component_call(choice->containers[c], "GetExtents"),
               atspi::coordinates(windows_[w].rules.coordinates),
               [clips, left, c, place](sd_bus_message* r) {
                 (*clips)[c] = atspi::read_extents(r);
                 if (--*left == 0) place();
               });
    }
  });
}

void HintQueryRun::visit(std::size_t w, const ObjectRef& ref, std::size_t depth,
                         std::optional<LayoutRect> clip) {
  Asked& window = windows_[w];
  if (window.visited >= limits_.nodes_per_window) {
    window.truncated = true;
    return;
  }
  ++window.visited;
  auto node = std::make_shared<Node>();
  node->ref = ref;
  node->depth = depth;
  node->clip = clip;
  // Children are asked for once the role says the walk goes below: most controls are leaves,
  // and GTK 4 answers each call slowly enough for the saving to count.
  auto part = [this, w, node] {
    if (--node->waiting == 0) on_node(w, node);
  };
  call_for(w, atspi::accessible_call(ref, "GetRole"), nullptr, [node, part](sd_bus_message* r) {
    node->role = atspi::read_u32(r);
    part();
  });
  call_for(w, atspi::accessible_call(ref, "GetState"), nullptr, [node, part](sd_bus_message* r) {
    node->states = atspi::read_states(r);
    part();
  });
}

void HintQueryRun::on_node(std::size_t w, const std::shared_ptr<Node>& node) {
  if (!node->role || !node->states) return;
  // GTK 4 reports the showing state for windows only, so the walk does not ask for it.
  if (atspi::is_actionable(*node->role, *node->states, false, false)) {
    add_element(w, node->ref, *node->role, node->clip);
  }
  if (!node->states->has(atspi::Visible) || atspi::is_leaf_control(*node->role)) return;
  if (node->depth + 1 >= limits_.depth) return;
  const bool clips = atspi::clips_children(*node->role);
  // The children, and the visible part of a scrolled container, both before going below.
  node->waiting = clips ? 2 : 1;
  auto both = [this, w, node] {
    if (--node->waiting != 0 || !node->children || node->clip_unknown) return;
    for (const ObjectRef& child : *node->children) visit(w, child, node->depth + 1, node->clip);
  };
  call_for(w, atspi::accessible_call(node->ref, "GetChildren"), nullptr,
           [node, both](sd_bus_message* r) {
             node->children = atspi::read_refs(r);
             both();
           });
  if (!clips) return;
  call_for(w, atspi::component_call(node->ref, "GetExtents"),
           atspi::coordinates(windows_[w].rules.coordinates), [node, both](sd_bus_message* r) {
             if (auto extents = atspi::read_extents(r)) {
               LayoutRect clip{extents->x, extents->y, extents->width, extents->height};
               node->clip = node->clip ? intersect(clip, *node->clip) : clip;
             } else {
               node->clip_unknown = true;  // no visible part known: nothing below is placed
             }
             both();
           });
}

void HintQueryRun::walk_children(std::size_t w, const ObjectRef& ref, std::size_t depth,
                                 std::optional<LayoutRect> clip) {
  call_for(w, atspi::accessible_call(ref, "GetChildren"), nullptr,
           [this, w, depth, clip](sd_bus_message* r) {
             for (const ObjectRef& child : atspi::read_refs(r).value_or(std::vector<ObjectRef>{})) {
               visit(w, child, depth + 1, clip);
             }
           });
}

void HintQueryRun::add_element(std::size_t w, const ObjectRef& ref, std::uint32_t role,
                               std::optional<LayoutRect> clip, const std::string* name) {
  if (!windows_[w].rules.popup_entries_unplaced ||
      (role != atspi::Menu && !atspi::is_menu_entry(role))) {
    add_placed_element(w, ref, role, clip, name);
    return;
  }
  const auto left_out = [ref] {
    TARVIK_LOG(Debug, log_target, "left out a pop-up menu entry, its place is unknown path={}",
               ref.path);
  };
  if (role != atspi::Menu) {
    left_out();
    return;
  }
  // A menu is the menu bar's, in the window, or a submenu's entry in a pop-up: its parent
  // tells which.
  std::optional<std::string> kept_name;
  if (name != nullptr) kept_name = *name;
  call_for(w, atspi::property_call(ref),
           atspi::property_argument(atspi::accessible_interface, "Parent"),
           [this, w, ref, role, clip, kept_name, left_out](sd_bus_message* r) {
             const auto parent = atspi::read_ref_variant(r);
             if (!parent) return;
             call_for(w, atspi::accessible_call(*parent, "GetRole"), nullptr,
                      [this, w, ref, role, clip, kept_name, left_out](sd_bus_message* r2) {
                        const auto parent_role = atspi::read_u32(r2);
                        if (!parent_role) return;
                        if (*parent_role == atspi::Menu) {
                          left_out();
                          return;
                        }
                        add_placed_element(w, ref, role, clip,
                                           kept_name ? &*kept_name : nullptr);
                      });
           });
}

void HintQueryRun::add_placed_element(std::size_t w, const ObjectRef& ref, std::uint32_t role,
                                      std::optional<LayoutRect> clip, const std::string* name) {
  auto element = std::make_shared<FoundElement>();
  element->role = role;
  element->clip = clip;
  element->path = ref.path;
  if (name != nullptr) element->name = *name;
  // Names only serve the debug log (and the tests that read it): without it, a third fewer
  // calls per element.
  const bool named = name == nullptr && logging::enabled(LogLevel::Debug);
  const bool ask_toolkit = windows_[w].rules.relative_root_panes;
  auto parts = std::make_shared<int>(1 + (named ? 1 : 0) + (ask_toolkit ? 1 : 0));
  auto settle = [this, w, ref, element, parts] {
    if (--*parts != 0 || element->extents.width <= 0) return;
    windows_[w].elements.push_back(*element);
    windows_[w].element_refs.push_back(ref);
  };
  call_for(w, atspi::component_call(ref, "GetExtents"),
           atspi::coordinates(windows_[w].rules.coordinates),
           [element, settle](sd_bus_message* r) {
             element->extents = atspi::read_extents(r).value_or(Extents{});
             settle();
           });
  if (ask_toolkit) {
    // The toolkit's own widgets say so; what the application draws itself does not.
    call_for(w, atspi::accessible_call(ref, "GetAttributes"), nullptr,
             [element, settle](sd_bus_message* r) {
               element->relative = !atspi::read_has_attribute(r, "toolkit").value_or(true);
               settle();
             });
  }
  if (!named) return;
  call_for(w, atspi::property_call(ref),
           atspi::property_argument(atspi::accessible_interface, "Name"),
           [element, settle](sd_bus_message* r) {
             element->name = atspi::read_string_variant(r).value_or("");
             settle();
           });
}

}  // namespace tarvik

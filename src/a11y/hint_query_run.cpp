#include "a11y/hint_query_run.h"

#include <algorithm>
#include <set>
#include <utility>

#include "a11y/atspi_source.h"
#include "a11y/cached_tree.h"
#include "a11y/roles.h"
#include "logging/log.h"

namespace tarvik {

namespace {

constexpr const char* log_target = "tarvik::a11y";

using atspi::ObjectRef;

LayoutRect intersect(const LayoutRect& a, const LayoutRect& b) {
  const std::int64_t left = std::max(a.x, b.x);
  const std::int64_t top = std::max(a.y, b.y);
  const std::int64_t right = std::min(a.x + a.width, b.x + b.width);
  const std::int64_t bottom = std::min(a.y + a.height, b.y + b.height);
  return {left, top, std::max<std::int64_t>(0, right - left),
          std::max<std::int64_t>(0, bottom - top)};
}

// The Collection rules: controls by role, then anything else that takes the focus. Both ask
// for shown elements (see roles.h); is_actionable sorts the second kind out.

BusConnection::Append name_argument() {
  return atspi::property_argument(atspi::accessible_interface, "Name");
}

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

HintQueryRun::HintQueryRun(BusConnection& bus, std::vector<SwayWindow> windows,
                           LayoutRect output, KnownApplications& known,
                           const WalkLimits& limits, Finished finished)
    : bus_(bus), output_(output), known_(known), limits_(limits), finished_(std::move(finished)) {
  windows_.resize(windows.size());
  for (std::size_t w = 0; w < windows.size(); ++w) windows_[w].sway = std::move(windows[w]);
}

void HintQueryRun::call(const MethodCall& method, const BusConnection::Append& append,
                        Handler handler) {
  slots_.push_back(bus_.call(method, append, [this, handler = std::move(handler)](
                                                 sd_bus_message* reply) {
    if (!done_) handler(reply);
  }));
}

void HintQueryRun::call_for(std::size_t w, const MethodCall& method,
                            const BusConnection::Append& append, Handler handler) {
  ++windows_[w].pending;
  slots_.push_back(bus_.call(method, append, [this, w, handler = std::move(handler)](
                                                 sd_bus_message* reply) {
    if (done_) return;
    handler(reply);
    if (--windows_[w].pending == 0) window_settled(w);
  }));
}

void HintQueryRun::begin() {
  call(atspi::accessible_call({atspi::registry_name, atspi::root_path}, "GetChildren"), nullptr,
       [this](sd_bus_message* reply) {
         auto apps = atspi::read_refs(reply);
         on_applications(apps ? *apps : std::vector<ObjectRef>{});
       });
}

std::int64_t HintQueryRun::elapsed_us() const {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               started_)
      .count();
}

void HintQueryRun::on_applications(const std::vector<ObjectRef>& apps) {
  TARVIK_LOG(Trace, log_target, "applications count={} us={}", apps.size(), elapsed_us());
  for (const ObjectRef& app : apps) {
    if (auto known = known_.pids.find(app.name); known != known_.pids.end()) {
      on_pid(app, known->second);
      continue;
    }
    ++pid_lookups_;
    call(atspi::process_id_call(),
         [name = app.name](sd_bus_message* m) { return sd_bus_message_append(m, "s", name.c_str()); },
         [this, app](sd_bus_message* reply) {
           if (auto pid = atspi::read_u32(reply)) {
             known_.pids[app.name] = *pid;
             on_pid(app, *pid);
           }
           --pid_lookups_;
           pid_settled();
         });
  }
  pid_settled();
}

void HintQueryRun::on_pid(const ObjectRef& app, std::int64_t pid) {
  App entry{app, pid, {}, {}, {}, {}, {}, 0};
  for (std::size_t w = 0; w < windows_.size(); ++w) {
    if (windows_[w].sway.pid != pid || pid == 0) continue;
    // A process with two connections: the first to answer has the window.
    const bool claimed = std::any_of(apps_.begin(), apps_.end(), [&](const App& other) {
      return std::find(other.windows.begin(), other.windows.end(), w) != other.windows.end();
    });
    if (!claimed) entry.windows.push_back(w);
  }
  if (entry.windows.empty()) return;
  for (std::size_t w : entry.windows) windows_[w].app = apps_.size();
  apps_.push_back(std::move(entry));
  ask_frames(apps_.size() - 1);
}

// Once every connection's process is known, windows of no connection have no accessibility.
void HintQueryRun::pid_settled() {
  if (pid_lookups_ != 0 || pids_settled_) return;
  pids_settled_ = true;
  for (std::size_t w = 0; w < windows_.size(); ++w) {
    const bool has_app = std::any_of(apps_.begin(), apps_.end(), [&](const App& app) {
      return std::find(app.windows.begin(), app.windows.end(), w) != app.windows.end();
    });
    if (!has_app && windows_[w].outcome == Outcome::Pending) {
      windows_[w].outcome = Outcome::NoAccessibility;
      TARVIK_LOG(Debug, log_target, "no accessible application for window title={} pid={}",
                 windows_[w].sway.title, windows_[w].sway.pid);
      window_settled(w);
      if (done_) return;
    }
  }
}

void HintQueryRun::ask_frames(std::size_t a) {
  // Frames are the application's children; for each, what matching needs.
  auto asked = [this, a](std::size_t f) {
    auto settle = [this, a] {
      if (--apps_[a].pending == 0) frames_known(a);
    };
    const ObjectRef frame = apps_[a].frames[f];
    apps_[a].pending += 4;
    call(atspi::property_call(frame), name_argument(), [this, a, f, settle](sd_bus_message* r) {
      apps_[a].infos[f].title = atspi::read_string_variant(r).value_or("");
      settle();
    });
    call(atspi::component_call(frame, "GetExtents"), atspi::window_coordinates(),
         [this, a, f, settle](sd_bus_message* r) {
           apps_[a].infos[f].extents = atspi::read_extents(r).value_or(Extents{});
           settle();
         });
    call(atspi::accessible_call(frame, "GetState"), nullptr,
         [this, a, f, settle](sd_bus_message* r) {
           const auto states = atspi::read_states(r);
           apps_[a].infos[f].showing = states && states->has(atspi::Showing);
           settle();
         });
    call(atspi::accessible_call(frame, "GetInterfaces"), nullptr,
         [this, a, f, settle](sd_bus_message* r) {
           const auto names = atspi::read_strings(r).value_or(std::vector<std::string>{});
           apps_[a].collection[f] = std::find(names.begin(), names.end(),
                                              atspi::collection_interface) != names.end();
           settle();
         });
  };
  // The windows wait on their application's frames, and on what the application is.
  for (std::size_t w : apps_[a].windows) ++windows_[w].pending;
  ++apps_[a].pending;
  call(atspi::accessible_call(apps_[a].root, "GetChildren"), nullptr,
       [this, a, asked](sd_bus_message* reply) {
         App& app = apps_[a];
         app.frames = atspi::read_refs(reply).value_or(std::vector<ObjectRef>{});
         app.infos.assign(app.frames.size(), FrameInfo{});
         app.collection.assign(app.frames.size(), false);
         for (std::size_t f = 0; f < app.frames.size(); ++f) asked(f);
         if (--app.pending == 0) frames_known(a);
       });
  if (auto known = known_.identities.find(apps_[a].root.name);
      known != known_.identities.end()) {
    apps_[a].identity = known->second;
    return;
  }
  // Both answers are kept only when both came: a failed one is asked again next time.
  auto identity = std::make_shared<std::pair<int, KnownApplications::Identity>>();
  auto identified = [this, a, identity](bool answered) {
    if (answered) ++identity->first;
    if (identity->first == 2) known_.identities[apps_[a].root.name] = identity->second;
    apps_[a].identity = identity->second;
    if (--apps_[a].pending == 0) frames_known(a);
  };
  apps_[a].pending += 2;
  call(atspi::property_call(apps_[a].root), name_argument(),
       [identity, identified](sd_bus_message* r) {
         const auto name = atspi::read_string_variant(r);
         identity->second.name = name.value_or("");
         identified(name.has_value());
       });
  call(atspi::property_call(apps_[a].root),
       atspi::property_argument(atspi::application_interface, "ToolkitName"),
       [identity, identified](sd_bus_message* r) {
         const auto toolkit = atspi::read_string_variant(r);
         identity->second.toolkit = toolkit.value_or("");
         identified(toolkit.has_value());
       });
}

void HintQueryRun::frames_known(std::size_t a) {
  App& app = apps_[a];
  const ToolkitRules rules = toolkit_rules(app.identity.toolkit, app.identity.name);
  TARVIK_LOG(Trace, log_target, "frames known name={} toolkit={} rules={} count={} us={}",
             app.root.name, app.identity.toolkit, rules.toolkit, app.frames.size(),
             elapsed_us());
  std::vector<SwayWindow> windows;
  for (std::size_t w : app.windows) windows.push_back(windows_[w].sway);
  const auto matches = match_frames(windows, app.infos);
  // Copies: settling a window may finish the query.
  const std::vector<std::size_t> ws = app.windows;
  for (std::size_t i = 0; i < ws.size(); ++i) {
    Window& window = windows_[ws[i]];
    if (matches[i]) {
      window.frame = app.frames[*matches[i]];
      window.frame_extents = app.infos[*matches[i]].extents;
      window.collection = app.collection[*matches[i]];
      window.rules = rules;
      place_window(ws[i]);
    } else {
      window.outcome = Outcome::NoFrame;
      TARVIK_LOG(Debug, log_target, "no accessible frame for window title={} pid={}",
                 window.sway.title, window.sway.pid);
    }
  }
  for (std::size_t w : ws) {
    if (done_) return;
    if (--windows_[w].pending == 0) window_settled(w);
  }
}

void HintQueryRun::place_window(std::size_t w) {
  Window& window = windows_[w];
  if (!frame_has_margins(window.frame_extents, window.sway.area) ||
      window.rules.margins == MarginRule::Even) {
    window.origin = window_origin(window.sway.area, window.frame_extents, {});
    collect(w);
    return;
  }
  // Client-side decorations: the frame's children start where the window does.
  call_for(w, atspi::accessible_call(window.frame, "GetChildren"), nullptr,
           [this, w](sd_bus_message* reply) {
             const auto children = atspi::read_refs(reply).value_or(std::vector<ObjectRef>{});
             auto remaining = std::make_shared<std::size_t>(children.size());
             if (children.empty()) {
               windows_[w].origin =
                   window_origin(windows_[w].sway.area, windows_[w].frame_extents, {});
               collect(w);
             }
             for (const ObjectRef& child : children) {
               call_for(w, atspi::component_call(child, "GetExtents"),
                        atspi::window_coordinates(), [this, w, remaining](sd_bus_message* r) {
                          Window& window = windows_[w];
                          if (auto e = atspi::read_extents(r)) window.frame_children.push_back(*e);
                          if (--*remaining == 0) {
                            window.origin = window_origin(window.sway.area, window.frame_extents,
                                                          window.frame_children);
                            collect(w);
                          }
                        });
             }
           });
}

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
  Window& window = windows_[w];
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
  auto element = std::make_shared<FoundElement>();
  element->role = role;
  element->clip = clip;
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
  call_for(w, atspi::property_call(ref), name_argument(), [element, settle](sd_bus_message* r) {
    element->name = atspi::read_string_variant(r).value_or("");
    settle();
  });
}

void HintQueryRun::window_settled(std::size_t w) {
  Window& window = windows_[w];
  if (window.outcome == Outcome::Pending && window.pending == 0) {
    window.outcome = Outcome::Done;
    window.settled_us = elapsed_us();
  }
  if (window.truncated) {
    TARVIK_LOG(Info, log_target, "walked only the first {} elements of window title={}",
               limits_.nodes_per_window, window.sway.title);
    window.truncated = false;
  }
  const bool all = std::all_of(windows_.begin(), windows_.end(), [](const Window& x) {
    return x.outcome != Outcome::Pending;
  });
  if (all) finish(false);
}

void HintQueryRun::expire() {
  if (!done_) finish(true);
}

void HintQueryRun::lose_bus() {
  if (!done_) finish(false);
}

void HintQueryRun::finish(bool expired) {
  done_ = true;
  HintResult result;
  std::vector<std::size_t> owners;  // the window of each target
  std::size_t answered = 0;
  std::size_t late = 0;
  std::size_t with_frame = 0;
  std::string late_names;
  for (std::size_t w = 0; w < windows_.size(); ++w) {
    Window& window = windows_[w];
    if (window.outcome == Outcome::Pending) {
      ++late;
      late_names += (late_names.empty() ? "" : ", ") +
                    fmt::format("\"{}\" (pid {})", window.sway.title, window.sway.pid);
      continue;
    }
    if (window.outcome != Outcome::Done) continue;
    ++answered;
    ++with_frame;
    std::vector<FoundElement> elements;
    for (std::size_t e = 0; e < window.elements.size(); ++e) {
      const auto& hidden = window.hidden;
      if (std::find(hidden.begin(), hidden.end(), window.element_refs[e]) == hidden.end()) {
        elements.push_back(std::move(window.elements[e]));
      }
    }
    std::vector<RootPane> panes;
    for (const Window::PaneFound& found : window.panes) {
      if (found.reported) panes.push_back(locate_root_pane(*found.reported, found.holder));
    }
    for (const FoundElement& lost : place_relative(elements, panes)) {
      TARVIK_LOG(Debug, log_target,
                 "left out a control whose place is not known role={} name={} at={},{} {}x{} "
                 "window={}",
                 atspi::role_name(lost.role), lost.name, lost.extents.x, lost.extents.y,
                 lost.extents.width, lost.extents.height, window.sway.title);
    }
    window.elements = std::move(elements);
    // Reading order, the larger of two at one corner first, so labels do not depend on the
    // order replies came in and an outer control comes before one inside it.
    std::sort(window.elements.begin(), window.elements.end(),
              [](const FoundElement& a, const FoundElement& b) {
                if (a.extents.y != b.extents.y) return a.extents.y < b.extents.y;
                if (a.extents.x != b.extents.x) return a.extents.x < b.extents.x;
                return std::int64_t{a.extents.width} * a.extents.height >
                       std::int64_t{b.extents.width} * b.extents.height;
              });
    std::vector<LayoutRect> above;
    for (std::size_t u = w + 1; u < windows_.size(); ++u) above.push_back(windows_[u].sway.area);
    auto placed = place_elements(window.elements, window.origin, window.sway.area, output_, above);
    for (HintTarget& target : placed) {
      result.targets.push_back(std::move(target));
      owners.push_back(w);
    }
  }
  std::vector<std::size_t> kept;
  result.targets = drop_duplicates(std::move(result.targets), 4, &kept);
  for (std::size_t& k : kept) k = owners[k];
  if (late > 0) {
    TARVIK_LOG(Info, log_target, "skipped windows past the deadline: {}", late_names);
  }
  if (result.targets.empty()) {
    if (answered == 0 && late > 0) {
      result.empty_reason = "every application past the deadline";
    } else if (with_frame > 0) {
      result.empty_reason = "nothing actionable";
    } else {
      result.empty_reason = "no accessibility";
    }
  }
  TARVIK_LOG(Debug, log_target,
             "hint query done targets={} windows={} answered={} late={} expired={} us={}",
             result.targets.size(), windows_.size(), answered, late, expired, elapsed_us());
  log_summary(kept, result, late);
  Finished finished = std::move(finished_);
  finished(std::move(result));
}

// One line per query at info level: what each application gave and what got a label, so a
// missing label can be explained from the log alone.
void HintQueryRun::log_summary(const std::vector<std::size_t>& owners, const HintResult& result,
                               std::size_t late) {
  std::string apps;
  for (std::size_t a = 0; a < apps_.size(); ++a) {
    std::size_t found = 0;
    std::size_t labelled = 0;
    std::int64_t us = 0;
    bool settled = false;
    for (std::size_t w : apps_[a].windows) {
      if (windows_[w].outcome != Outcome::Done) continue;
      settled = true;
      found += windows_[w].elements.size();
      labelled += static_cast<std::size_t>(std::count(owners.begin(), owners.end(), w));
      us = std::max(us, windows_[w].settled_us);
    }
    if (!settled) continue;
    const std::string& name = apps_[a].identity.name;
    apps += fmt::format("{}{} (pid {}): {} found, {} labelled, {} ms", apps.empty() ? "" : "; ",
                        name.empty() ? "unnamed" : name, apps_[a].pid, found, labelled,
                        (us + 500) / 1000);
  }
  const std::string reason =
      result.empty_reason.empty() ? "" : fmt::format("; fallback: {}", result.empty_reason);
  TARVIK_LOG(Info, log_target, "hint query: {}{}total {} labelled in {} ms{}{}", apps,
             apps.empty() ? "" : "; ", result.targets.size(), (elapsed_us() + 500) / 1000,
             late > 0 ? fmt::format(", {} windows late", late) : "", reason);
}

}  // namespace tarvik

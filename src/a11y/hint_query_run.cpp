#include "a11y/hint_query_run.h"

#include <algorithm>
#include <utility>

#include "a11y/atspi_source.h"
#include "a11y/roles.h"
#include "logging/log.h"
#include "vision/regions.h"

namespace tarvik {

namespace {

constexpr const char* log_target = "tarvik::a11y";

using atspi::ObjectRef;

BusConnection::Append name_argument() {
  return atspi::property_argument(atspi::accessible_interface, "Name");
}

}  // namespace

std::optional<Rect> part_of_output(const LayoutRect& area, const LayoutRect& output) {
  const std::int64_t x0 = std::max(area.x, output.x);
  const std::int64_t y0 = std::max(area.y, output.y);
  const std::int64_t x1 = std::min(area.x + area.width, output.x + output.width);
  const std::int64_t y1 = std::min(area.y + area.height, output.y + output.height);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return Rect{static_cast<std::uint32_t>(x0 - output.x), static_cast<std::uint32_t>(y0 - output.y),
              static_cast<std::uint32_t>(x1 - x0), static_cast<std::uint32_t>(y1 - y0)};
}

HintQueryRun::HintQueryRun(BusConnection& bus, std::vector<Window> windows,
                           LayoutRect output, KnownApplications& known,
                           const WalkLimits& limits, Finished finished,
                           std::vector<std::optional<MirrorPart>> remembered)
    : bus_(bus), output_(output), known_(known), limits_(limits), finished_(std::move(finished)) {
  windows_.resize(windows.size());
  for (std::size_t w = 0; w < windows.size(); ++w) {
    windows_[w].shown = std::move(windows[w]);
    if (w < remembered.size() && remembered[w]) {
      Asked& window = windows_[w];
      window.outcome = Outcome::Done;
      window.remembered = true;
      window.elements = std::move(remembered[w]->elements);
      window.element_refs.resize(window.elements.size());
      window.origin = remembered[w]->origin;
    }
  }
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
  if (std::none_of(windows_.begin(), windows_.end(),
                   [](const Asked& w) { return w.outcome == Outcome::Pending; })) {
    finish(false);
    return;
  }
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
    if (windows_[w].shown.pid != pid || pid == 0 || windows_[w].outcome != Outcome::Pending) {
      continue;
    }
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
  const bool bare = std::any_of(windows_.begin(), windows_.end(), [&](const Asked& window) {
    return window.outcome == Outcome::Pending &&
           std::none_of(apps_.begin(), apps_.end(), [&](const App& app) {
             return std::find(app.windows.begin(), app.windows.end(),
                              static_cast<std::size_t>(&window - windows_.data())) !=
                    app.windows.end();
           });
  });
  if (bare && bare_found_) std::exchange(bare_found_, {})();
  if (done_) return;
  for (std::size_t w = 0; w < windows_.size(); ++w) {
    const bool has_app = std::any_of(apps_.begin(), apps_.end(), [&](const App& app) {
      return std::find(app.windows.begin(), app.windows.end(), w) != app.windows.end();
    });
    if (!has_app && windows_[w].outcome == Outcome::Pending) {
      windows_[w].outcome = Outcome::NoAccessibility;
      TARVIK_LOG(Debug, log_target, "no accessible application for window title={} pid={}",
                 windows_[w].shown.title, windows_[w].shown.pid);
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
  std::vector<Window> windows;
  for (std::size_t w : app.windows) windows.push_back(windows_[w].shown);
  const auto matches = match_frames(windows, app.infos);
  // Copies: settling a window may finish the query.
  const std::vector<std::size_t> ws = app.windows;
  for (std::size_t i = 0; i < ws.size(); ++i) {
    Asked& window = windows_[ws[i]];
    if (matches[i]) {
      window.frame = app.frames[*matches[i]];
      window.frame_extents = app.infos[*matches[i]].extents;
      window.collection = app.collection[*matches[i]];
      window.rules = rules;
      place_window(ws[i]);
    } else {
      window.outcome = Outcome::NoFrame;
      TARVIK_LOG(Debug, log_target, "no accessible frame for window title={} pid={}",
                 window.shown.title, window.shown.pid);
    }
  }
  for (std::size_t w : ws) {
    if (done_) return;
    if (--windows_[w].pending == 0) window_settled(w);
  }
}

void HintQueryRun::place_window(std::size_t w) {
  Asked& window = windows_[w];
  if (!frame_has_margins(window.frame_extents, window.shown.area) ||
      window.rules.margins == MarginRule::Even) {
    window.origin = window_origin(window.shown.area, window.frame_extents, {});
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
                   window_origin(windows_[w].shown.area, windows_[w].frame_extents, {});
               collect(w);
             }
             for (const ObjectRef& child : children) {
               call_for(w, atspi::component_call(child, "GetExtents"),
                        atspi::window_coordinates(), [this, w, remaining](sd_bus_message* r) {
                          Asked& window = windows_[w];
                          if (auto e = atspi::read_extents(r)) window.frame_children.push_back(*e);
                          if (--*remaining == 0) {
                            window.origin = window_origin(window.shown.area, window.frame_extents,
                                                          window.frame_children);
                            collect(w);
                          }
                        });
             }
           });
}

void HintQueryRun::window_settled(std::size_t w) {
  Asked& window = windows_[w];
  if (window.outcome == Outcome::Pending && window.pending == 0) {
    window.outcome = Outcome::Done;
    window.settled_us = elapsed_us();
  }
  if (window.truncated) {
    TARVIK_LOG(Info, log_target, "walked only the first {} elements of window title={}",
               limits_.nodes_per_window, window.shown.title);
    window.truncated = false;
  }
  const bool all = std::all_of(windows_.begin(), windows_.end(), [](const Asked& x) {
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
    Asked& window = windows_[w];
    if (window.outcome == Outcome::Pending) {
      ++late;
      late_names += (late_names.empty() ? "" : ", ") +
                    fmt::format("\"{}\" (pid {})", window.shown.title, window.shown.pid);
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
    for (const Asked::PaneFound& found : window.panes) {
      if (found.reported) panes.push_back(locate_root_pane(*found.reported, found.holder));
    }
    for (const FoundElement& lost : place_relative(elements, panes)) {
      TARVIK_LOG(Debug, log_target,
                 "left out a control whose place is not known role={} name={} at={},{} {}x{} "
                 "window={}",
                 atspi::role_name(lost.role), lost.name, lost.extents.x, lost.extents.y,
                 lost.extents.width, lost.extents.height, window.shown.title);
    }
    window.elements = std::move(elements);
    TARVIK_LOG(Debug, log_target,
               "window placed title={} area={},{} {}x{} frame={},{} {}x{} origin={},{} "
               "remembered={}",
               window.shown.title, window.shown.area.x, window.shown.area.y, window.shown.area.width,
               window.shown.area.height, window.frame_extents.x, window.frame_extents.y,
               window.frame_extents.width, window.frame_extents.height, window.origin.x,
               window.origin.y, window.remembered);
    if (window.remembered) {
      result.provisional = true;
    } else if (window.app < apps_.size()) {
      parts_.push_back(MirrorPart{window.shown, apps_[window.app].root.name, window.elements,
                                  window.origin});
    }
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
    for (std::size_t u = w + 1; u < windows_.size(); ++u) above.push_back(windows_[u].shown.area);
    auto placed = place_elements(window.elements, window.origin, window.shown.area, output_, above);
    for (HintTarget& target : placed) {
      result.targets.push_back(std::move(target));
      owners.push_back(w);
    }
  }
  std::vector<std::size_t> kept;
  result.targets = drop_duplicates(std::move(result.targets), 4, &kept);
  for (std::size_t& k : kept) k = owners[k];
  // Windows past the deadline stay left out: they have a tree, only a slow one.
  for (std::size_t w = 0; w < windows_.size(); ++w) {
    if (windows_[w].outcome == Outcome::Pending) continue;
    if (std::find(kept.begin(), kept.end(), w) != kept.end()) continue;
    const auto part = part_of_output(windows_[w].shown.area, output_);
    if (!part) continue;
    // Only what shows of it: a window stacked above (a floating one, with or without a tree)
    // has its own labels, or its own search.
    std::vector<Rect> above;
    for (std::size_t u = w + 1; u < windows_.size(); ++u) {
      if (auto cover = part_of_output(windows_[u].shown.container, output_)) above.push_back(*cover);
    }
    for (const Rect& shown : vision::visible_parts(*part, above)) result.bare.push_back(shown);
  }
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
  const auto remembered = std::count_if(windows_.begin(), windows_.end(),
                                        [](const Asked& w) { return w.remembered; });
  TARVIK_LOG(Info, log_target, "hint query: {}{}total {} labelled in {} ms{}{}{}", apps,
             apps.empty() ? "" : "; ", result.targets.size(), (elapsed_us() + 500) / 1000,
             remembered > 0 ? fmt::format(", {} windows remembered", remembered) : "",
             late > 0 ? fmt::format(", {} windows late", late) : "", reason);
}

}  // namespace tarvik

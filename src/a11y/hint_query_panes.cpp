// The parts of a hint query that only applications with sub-areas need (see toolkit_rules.h):
// where their root panes really are, and which menu bars take no room.
#include <algorithm>

#include "a11y/hint_query_run.h"
#include "a11y/roles.h"
#include "logging/log.h"

namespace tarvik {

namespace {

constexpr const char* log_target = "tarvik::a11y";

// How deep below the frame a root pane's holder is looked for, and how many children of each
// element are looked at: LibreOffice's is two levels down, among a handful.
constexpr std::size_t holder_depth = 4;
constexpr std::size_t holder_breadth = 32;

}  // namespace

// The root panes and menu bars of a window, found in one Collection call (LibreOffice answers
// each one slowly, as it goes through its whole tree).
//
// A root pane's Parent property names an object of the application's own that claims the
// pane's reported place; the element holding it in the tree the frame's children make is where
// it really is. A menu bar that takes no room (LibreOffice keeps its own beside GTK's) shows
// none of its entries, though they may call themselves showing.
void HintQueryRun::collect_subareas(std::size_t w) {
  constexpr std::uint32_t roles[] = {atspi::RootPane, atspi::MenuBar};
  const atspi::MatchRule rule{atspi::StateSet{}.with(atspi::Visible), atspi::role_words(roles),
                              0};
  call_for(w, atspi::collection_matches(windows_[w].frame), atspi::match_rule(rule),
           [this, w](sd_bus_message* reply) {
             const auto found = atspi::read_refs(reply).value_or(std::vector<atspi::ObjectRef>{});
             TARVIK_LOG(Trace, log_target, "root panes and menu bars count={} us={}",
                        found.size(), elapsed_us());
             auto searched = std::make_shared<bool>(false);
             for (const atspi::ObjectRef& ref : found) {
               call_for(w, atspi::accessible_call(ref, "GetRole"), nullptr,
                        [this, w, ref, searched](sd_bus_message* r) {
                          const auto role = atspi::read_u32(r);
                          if (role == atspi::MenuBar) check_menu_bar(w, ref);
                          if (role != atspi::RootPane) return;
                          add_root_pane(w, ref);
                          if (!*searched) find_pane_holders(w, windows_[w].frame, 0);
                          *searched = true;
                        });
             }
           });
}

void HintQueryRun::add_root_pane(std::size_t w, const atspi::ObjectRef& ref) {
  const std::size_t p = windows_[w].panes.size();
  windows_[w].panes.push_back({ref, std::nullopt, std::nullopt});
  call_for(w, atspi::component_call(ref, "GetExtents"),
           atspi::coordinates(windows_[w].rules.coordinates), [this, w, p](sd_bus_message* r) {
             windows_[w].panes[p].reported = atspi::read_extents(r);
           });
}

void HintQueryRun::find_pane_holders(std::size_t w, const atspi::ObjectRef& node,
                                     std::size_t depth) {
  call_for(w, atspi::accessible_call(node, "GetChildren"), nullptr,
           [this, w, node, depth](sd_bus_message* reply) {
             auto children = atspi::read_refs(reply).value_or(std::vector<atspi::ObjectRef>{});
             if (children.size() > holder_breadth) children.resize(holder_breadth);
             for (const atspi::ObjectRef& child : children) {
               auto& panes = windows_[w].panes;
               const auto pane = std::find_if(panes.begin(), panes.end(),
                                              [&](const auto& p) { return p.ref == child; });
               if (pane != panes.end()) {
                 const std::size_t p = static_cast<std::size_t>(pane - panes.begin());
                 call_for(w, atspi::component_call(node, "GetExtents"),
                          atspi::coordinates(windows_[w].rules.coordinates),
                          [this, w, p](sd_bus_message* r) {
                            windows_[w].panes[p].holder = atspi::read_extents(r);
                          });
               } else if (depth + 1 < holder_depth) {
                 find_pane_holders(w, child, depth + 1);
               }
             }
           });
}

void HintQueryRun::check_menu_bar(std::size_t w, const atspi::ObjectRef& bar) {
  call_for(w, atspi::component_call(bar, "GetExtents"),
           atspi::coordinates(windows_[w].rules.coordinates), [this, w, bar](sd_bus_message* r) {
             const auto extents = atspi::read_extents(r);
             if (extents && extents->width > 0 && extents->height > 0) return;
             call_for(w, atspi::accessible_call(bar, "GetChildren"), nullptr,
                      [this, w](sd_bus_message* c) {
                        const auto entries =
                            atspi::read_refs(c).value_or(std::vector<atspi::ObjectRef>{});
                        auto& hidden = windows_[w].hidden;
                        hidden.insert(hidden.end(), entries.begin(), entries.end());
                      });
           });
}

}  // namespace tarvik

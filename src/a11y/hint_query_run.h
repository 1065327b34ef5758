// One running hint query over the accessibility bus: the calls in flight and what their
// replies built so far. Destroying it cancels every call (their handlers never run). Used by
// AtspiHintSource only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "a11y/atspi_messages.h"
#include "a11y/bus_connection.h"
#include "a11y/hint_mirror.h"
#include "a11y/placement.h"
#include "a11y/toolkit_rules.h"
#include "a11y/window_match.h"
#include "desktop/hint_source.h"
#include "core/window.h"

namespace tarvik {

struct WalkLimits;

// What the source remembers of the accessibility bus's applications across queries, by
// connection name (never reused on a bus).
struct KnownApplications {
  std::map<std::string, std::int64_t> pids;
  struct Identity {
    std::string name;     // the application's accessible name, such as "soffice"
    std::string toolkit;  // Application.ToolkitName
  };
  std::map<std::string, Identity> identities;
  void clear() {
    pids.clear();
    identities.clear();
  }
};

// `area`, in the layout, as a part of `output` in its logical pixels; nothing when they do not
// meet.
std::optional<Rect> part_of_output(const LayoutRect& area, const LayoutRect& output);

class HintQueryRun {
 public:
  using Finished = std::function<void(HintResult)>;

  // Windows with a part in `remembered` (beside `windows`, or empty) are not asked again: their
  // part is placed as it is, and the result says it is provisional.
  HintQueryRun(BusConnection& bus, std::vector<Window> windows, LayoutRect output,
               KnownApplications& known, const WalkLimits& limits, Finished finished,
               std::vector<std::optional<MirrorPart>> remembered = {});
  HintQueryRun(const HintQueryRun&) = delete;
  HintQueryRun& operator=(const HintQueryRun&) = delete;

  void begin();
  // Runs once, when the bus's applications are known and some window has none of them.
  void on_bare_found(std::function<void()> found) { bare_found_ = std::move(found); }
  // The deadline passed: finishes with the windows that answered.
  void expire();
  // The bus went away: finishes with what is there.
  void lose_bus();
  // What the windows asked this time gave, once finished: for the mirror.
  std::vector<MirrorPart> take_parts() { return std::move(parts_); }

 private:
  enum class Outcome { Pending, Done, NoAccessibility, NoFrame };
  struct Asked {
    Window shown;  // the window as the desktop shows it
    Outcome outcome = Outcome::Pending;
    atspi::ObjectRef frame;
    Extents frame_extents;
    std::vector<Extents> frame_children;
    bool collection = false;
    LayoutPoint origin;
    std::vector<FoundElement> elements;
    std::vector<atspi::ObjectRef> element_refs;  // beside `elements`
    ToolkitRules rules;
    struct PaneFound {
      atspi::ObjectRef ref;
      std::optional<Extents> reported;
      std::optional<Extents> holder;  // the element that holds it in the frame's tree
    };
    std::vector<PaneFound> panes;
    std::vector<atspi::ObjectRef> hidden;  // entries of menu bars that take no room
    std::size_t app = 0;                   // index in apps_
    std::int64_t settled_us = 0;
    std::size_t pending = 0;  // calls in flight for this window
    std::size_t visited = 0;  // nodes of the walk
    bool truncated = false;
    bool remembered = false;  // from the mirror, not asked
  };
  struct App {
    atspi::ObjectRef root;
    std::int64_t pid = 0;
    KnownApplications::Identity identity;
    std::vector<std::size_t> windows;
    std::vector<atspi::ObjectRef> frames;
    std::vector<FrameInfo> infos;
    std::vector<bool> collection;
    std::size_t pending = 0;
  };
  struct Node;

  using Handler = std::function<void(sd_bus_message*)>;
  void call(const MethodCall& method, const BusConnection::Append& append, Handler handler);
  // A call on behalf of window `w`: the window is complete once none of its calls is in flight.
  void call_for(std::size_t w, const MethodCall& method, const BusConnection::Append& append,
                Handler handler);

  void on_applications(const std::vector<atspi::ObjectRef>& apps);
  void on_pid(const atspi::ObjectRef& app, std::int64_t pid);
  void pid_settled();
  void ask_frames(std::size_t app);
  void frames_known(std::size_t app);
  void place_window(std::size_t w);
  void collect(std::size_t w);
  void collect_matches(std::size_t w, const atspi::ObjectRef& root, std::size_t nesting);
  void descend(std::size_t w, const atspi::ObjectRef& internal_frame, std::size_t nesting);
  void collect_subareas(std::size_t w);
  void add_root_pane(std::size_t w, const atspi::ObjectRef& ref);
  void find_pane_holders(std::size_t w, const atspi::ObjectRef& node, std::size_t depth);
  void check_menu_bar(std::size_t w, const atspi::ObjectRef& bar);
  void log_summary(const std::vector<std::size_t>& owners, const HintResult& result,
                   std::size_t late);
  void visit(std::size_t w, const atspi::ObjectRef& node, std::size_t depth,
             std::optional<LayoutRect> clip);
  void on_node(std::size_t w, const std::shared_ptr<Node>& node);
  void add_element(std::size_t w, const atspi::ObjectRef& ref, std::uint32_t role,
                   std::optional<LayoutRect> clip, const std::string* name = nullptr);
  void add_placed_element(std::size_t w, const atspi::ObjectRef& ref, std::uint32_t role,
                          std::optional<LayoutRect> clip, const std::string* name);
  void collect_cached(std::size_t w);
  void walk_children(std::size_t w, const atspi::ObjectRef& ref, std::size_t depth,
                     std::optional<LayoutRect> clip);
  void window_settled(std::size_t w);
  void finish(bool expired);
  std::int64_t elapsed_us() const;

  BusConnection& bus_;
  std::vector<Asked> windows_;
  LayoutRect output_;
  KnownApplications& known_;
  const WalkLimits& limits_;
  Finished finished_;
  std::vector<App> apps_;
  std::vector<BusSlot> slots_;
  std::vector<MirrorPart> parts_;
  std::size_t pid_lookups_ = 0;
  bool pids_settled_ = false;
  std::function<void()> bare_found_;
  bool done_ = false;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace tarvik

// HintSource: where the controls that hints label come from. The daemon's source asks the
// applications on the accessibility bus; tests use a recording fake. A query never blocks the
// event loop: it starts, and its result comes back later through the callback.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cli/command.h"
#include "core/geometry.h"
#include "core/hint_target.h"
#include "core/outputs.h"

namespace tarvik {

struct HintQuery {
  HintScope scope = HintScope::Output;
  OutputRecord output;  // the output the hints cover, with its position in the layout
  std::chrono::milliseconds deadline{300};
  // Runs at most once, before the result and never inside start, as soon as the source knows
  // that some window will give no controls (its application is not on the accessibility bus),
  // while other windows may still be asked: the screen image they need can be taken meanwhile.
  // May be empty.
  std::function<void()> bare_found = {};
};

struct HintResult {
  std::vector<HintTarget> targets;
  // Why `targets` is empty, for the log line of the grid fallback ("no accessibility",
  // "nothing actionable", "every application past the deadline", ...); empty otherwise.
  std::string empty_reason;
  // The parts of the output, in its logical pixels, whose windows gave no controls: those of no
  // accessible application or of one that listed nothing actionable (not those past the
  // deadline); the whole output when there is no accessibility bus. Where vision looks.
  std::vector<Rect> bare = {};
  // Some targets were remembered from an earlier query rather than read now: good to show at
  // once, but not to act on until the final result, which follows, agrees.
  bool provisional = false;
};

// How the source is to work, from the configuration.
struct HintSourceSettings {
  // Turn the session's accessibility switch on, so that applications started from now on
  // expose their controls.
  bool switch_on = true;
  // Keep what the applications reported, kept current by their events, to show it at once
  // the next time.
  bool mirror = false;
};

class HintSource {
 public:
  using Done = std::function<void(HintResult)>;

  virtual ~HintSource() = default;
  // Begins a query, replacing any running one. `done` runs once with the result, on the
  // event-loop thread and never inside start, unless cancel or another start comes first; after
  // a provisional result it runs a second time, with the final one.
  virtual void start(const HintQuery& query, Done done) = 0;
  // Ends the running query, if any: its callback never runs, and a late reply is ignored.
  virtual void cancel() = 0;
  // Readies the source for the queries to come, from the daemon's start and after every
  // reload.
  virtual void prepare(const HintSourceSettings& settings) = 0;
};

}  // namespace tarvik

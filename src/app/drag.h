// A left-button drag between two picks: the button goes down at the first pick's target, a
// second pick of the same kind chooses the drop point, and the pointer travels there in steps
// before the release, so that toolkits see a drag (their thresholds count distance moved with
// the button down) and drag-and-drop sources have time to start theirs.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/geometry.h"
#include "core/status.h"
#include "desktop/pointer_output.h"
#include "desktop/timers.h"

namespace tarvik {

// The travel from the press point to the drop point, one step per timer tick.
struct DropTravel {
  LayoutPoint to;
  int done = 0;  // steps already sent
};

// The left button is down, pressed by the drag at `press`; `travel` once the drop is picked.
struct DragState {
  LayoutPoint press;
  std::optional<DropTravel> travel;
};

// How many motion steps a drop takes and how far apart: 12 steps of 16 ms, some 200 ms in all,
// which GTK 3 and 4 and Qt 6 follow as a drag and is still quick for a person.
inline constexpr int kDropSteps = 12;
inline constexpr std::chrono::milliseconds kDropStepInterval{16};

// Where step `step` (1 to kDropSteps) of the travel from `from` to `to` puts the pointer: evenly
// spaced along the straight line, the last one exactly on `to`.
LayoutPoint drop_step_point(LayoutPoint from, LayoutPoint to, int step);

// The left button held by a drag, from its press until its release; it outlives the modes of
// its two picks.
class Drag {
 public:
  Drag(desktop::PointerOutput& pointer, desktop::Timers& timers)
      : pointer_(pointer), timers_(timers) {}

  bool held() const { return state_.has_value(); }
  // The drop point is picked and the pointer on its way: only leaving counts now.
  bool travelling() const { return state_ && state_->travel; }
  // The button goes down where the pointer is; the drag counts from pressed(at) on, once the
  // first pick's mode has ended (which lets go of any drag).
  Status press();
  void pressed(LayoutPoint at);
  // Sets off towards `to`, a step per DragStep timer carrying `epoch`.
  Status travel(LayoutPoint to, std::uint64_t epoch);
  // One step of the travel, or the release once the pointer has arrived (true: dropped, and
  // the mode is over).
  std::expected<bool, std::string> step(std::uint64_t epoch);
  // Lets go where the button went down: nothing is dropped anywhere the user did not pick.
  void abandon();

 private:
  desktop::PointerOutput& pointer_;
  desktop::Timers& timers_;
  std::optional<DragState> state_;
};

}  // namespace tarvik

// A left-button drag between two picks: the button goes down at the first pick's target, a
// second pick of the same kind chooses the drop point, and the pointer travels there in steps
// before the release, so that toolkits see a drag (their thresholds count distance moved with
// the button down) and drag-and-drop sources have time to start theirs.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/geometry.h"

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

}  // namespace tarvik

// What is drawn ahead while no mode is active: the root grids a plain `tarvik grid` would open,
// the frame target cleared for the next labels, and the pictures recent grid frames were drawn
// from, so that a frame already on hand is shown instead of drawn (see ready_grid.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/overlays.h"
#include "mode/grid_session.h"
#include "render/frame.h"

namespace tarvik {

// How long the daemon has been idle, after a mode or an overlay change, before it draws the
// root grids ahead.
inline constexpr std::chrono::milliseconds kReadyGridDelay{50};
// How many times drawing ahead waits another kReadyGridDelay for the compositor to release the
// last mode's frames before it gives up until the next mode.
inline constexpr int kReadyGridAttempts = 20;

// Root grid frames drawn ahead while no mode is active, into frame targets not yet shown: a
// grid request whose first frames they are only shows them. One per output and region set
// that a plain `tarvik grid` can open, with what they were drawn from.
struct ReadyGrid {
  std::uint64_t config_generation = 0;
  std::vector<OutputRecord> outputs;
  std::vector<Overlay> overlays;
  GridSession session;
  std::vector<FrameTarget> frames;  // in plan order
  std::vector<std::vector<SceneItem>> scenes;  // what each frame is made of
};

// The state recent grid frames were drawn from, by their tags (newest last, as many as the
// history keeps frames): a buffer that holds a frame of the very picture a key returns to
// (a letter, then BackSpace) is shown again without recording or drawing anything.
struct GridPicture {
  std::uint64_t config_generation = 0;
  std::vector<OutputRecord> outputs;
  std::vector<Overlay> overlays;
  GridSession session;
  std::vector<std::uint64_t> tags;
};

// Everything drawn while idle for the next request, and what the recent grid frames show.
struct DrawnAhead {
  std::vector<ReadyGrid> grids;
  // The token of the latest ReadyGrids timer; older ones do nothing.
  std::uint64_t token = 0;
  int attempts = 0;
  // A frame target cleared ahead for hint labels while idle after labels were shown; used while
  // the display still holds it.
  std::optional<FrameTarget> cleared;
  // The output the last labels were shown on: what the daemon draws ahead there is a cleared
  // frame rather than a root grid.
  std::string labels_output;
  std::vector<GridPicture> pictures;
};

}  // namespace tarvik

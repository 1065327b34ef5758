// The pointer's motion in mouse mode: while direction keys are held it moves a step per tick of
// the motion timer, faster the longer they stay down (motion.h has the curve).
#pragma once

#include <cstdint>

#include "app/app.h"
#include "app/motion.h"
#include "app/mouse_mode.h"
#include "config/config.h"
#include "core/status.h"
#include "desktop/pointer_output.h"
#include "desktop/timers.h"

namespace tarvik {

class PointerMotion {
 public:
  PointerMotion(desktop::PointerOutput& pointer, desktop::Timers& timers, const Config& config,
                const MonotonicClock& clock)
      : pointer_(pointer), timers_(timers), config_(config), clock_(clock) {}

  // Whether the motion timer runs.
  bool running() const { return timer_running_; }
  // One step along the direction `state` holds; with none held the speed starts over. The
  // failure is the pointer's.
  Status step(const MouseState& state);
  // The timer for the next step, carrying `epoch`; once it runs, it is re-armed from each tick.
  Status arm(std::uint64_t epoch);
  // No direction is held any more: the timer is let run out.
  void stop() { timer_running_ = false; }
  // The keys may have been let go unseen (the keyboard went elsewhere): the speed starts over.
  void restart() { motion_clock_ = MotionClock{}; }
  // The mode is over.
  void reset();

 private:
  desktop::PointerOutput& pointer_;
  desktop::Timers& timers_;
  const Config& config_;
  const MonotonicClock& clock_;

  MotionClock motion_clock_;
  bool timer_running_ = false;
};

}  // namespace tarvik

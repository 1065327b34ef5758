// The desktop's timers: each one a timer of the daemon's event loop that fires through
// DesktopEvents::on_timer.
#pragma once

#include "desktop/events.h"
#include "desktop/timers.h"
#include "ipc/event_loop.h"

namespace tarvik {

class LoopTimers final : public desktop::Timers {
 public:
  // `events` is read when a timer fires, so it may be set later; it must outlive this object.
  explicit LoopTimers(DesktopEvents* const& events) : events_(events) {}

  // The loop the timers go into, from the start of the tracking on; it must outlive this
  // object.
  void use(EventLoop& loop) { loop_ = &loop; }

  Status schedule_timer(TimerKind kind, std::uint64_t token,
                        std::chrono::nanoseconds delay) override;

 private:
  DesktopEvents* const& events_;
  EventLoop* loop_ = nullptr;
};

}  // namespace tarvik

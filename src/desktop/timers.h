// Timers and the connection's pace: a timer fires through DesktopEvents::on_timer; a roundtrip
// waits until the compositor has handled every request sent; catching up reads what it has
// sent by now.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/status.h"
#include "desktop/events.h"

namespace tarvik::desktop {

class Timers {
 public:
  virtual ~Timers() = default;
  virtual Status schedule_timer(TimerKind kind, std::uint64_t token,
                                std::chrono::nanoseconds delay) = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;
  virtual Status roundtrip() = 0;
  // Reads what the compositor has sent by now and hands it on through DesktopEvents, as the
  // loop would have before going on: a watch's report already sent is not left unread behind a
  // request. Desktops without a compositor connection have nothing to read.
  virtual Status catch_up() { return {}; }
};

}  // namespace tarvik::desktop

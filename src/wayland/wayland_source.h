// The connection's place in the event loop: reading and dispatching the main queue when the
// socket is readable, dispatching what already sits in the queue before every wait, and
// flushing requests (waiting for the socket to drain when it is full). Also the desktop's
// connection: the roundtrip on a private queue that dispatches nothing else, and catching up.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/status.h"
#include "desktop/timers.h"
#include "ipc/event_loop.h"

struct wl_display;

namespace tarvik {

class WaylandSource final : public desktop::Connection {
 public:
  explicit WaylandSource(wl_display* display) : display_(display) {}
  ~WaylandSource() override;
  WaylandSource(const WaylandSource&) = delete;
  WaylandSource& operator=(const WaylandSource&) = delete;

  // Watches the connection in `loop` until this source is dropped.
  std::expected<void, EventLoopError> register_with(EventLoop& loop);
  // A sync request answered on a private queue: events for the main queue read meanwhile
  // wait for the source. Errors are the connection's failure text.
  Status roundtrip() override;
  // The sync's answer comes after everything the compositor sent before it; the roundtrip
  // reads all of it, and what belongs to the main queue is handled here.
  Status catch_up() override;

 private:
  EventLoop::Result read_and_dispatch();
  EventLoop::Result flush();

  wl_display* display_;
  EventLoop* loop_ = nullptr;
  std::optional<EventLoop::SourceId> source_;
  bool watching_writable_ = false;
};

}  // namespace tarvik

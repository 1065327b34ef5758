#include "wayland/wayland_source.h"

#include <wayland-client.h>

#include <cerrno>
#include <cstdint>

#include "wayland/connection.h"

namespace tarvik {

namespace {

void sync_done(void* data, wl_callback* callback, std::uint32_t) {
  *static_cast<bool*>(data) = true;
  wl_callback_destroy(callback);
}

const wl_callback_listener sync_listener = {.done = &sync_done};

}  // namespace

WaylandSource::~WaylandSource() {
  if (source_ && loop_) loop_->remove_fd(*source_);
}

Status WaylandSource::roundtrip() {
  wl_event_queue* queue = wl_display_create_queue(display_);
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display_));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
  wl_callback* callback = wl_display_sync(wrapper);
  wl_proxy_wrapper_destroy(wrapper);
  bool done = false;
  wl_callback_add_listener(callback, &sync_listener, &done);
  std::expected<void, std::string> result;
  while (!done) {
    if (wl_display_dispatch_queue(display_, queue) < 0) {
      result = std::unexpected(connection_error(display_).text);
      break;
    }
  }
  if (!done) wl_callback_destroy(callback);
  wl_event_queue_destroy(queue);
  return result;
}

EventLoop::Result WaylandSource::flush() {
  if (wl_display_flush(display_) < 0) {
    if (errno != EAGAIN) return std::unexpected(connection_error(display_));
    // The socket is full: wait until it drains instead of spinning.
    if (!watching_writable_) {
      if (auto modified = loop_->modify_fd(*source_, EventLoop::readable | EventLoop::writable);
          !modified) {
        return modified;
      }
      watching_writable_ = true;
    }
    return {};
  }
  if (watching_writable_) {
    if (auto modified = loop_->modify_fd(*source_, EventLoop::readable); !modified) {
      return modified;
    }
    watching_writable_ = false;
  }
  return {};
}

EventLoop::Result WaylandSource::read_and_dispatch() {
  while (wl_display_prepare_read(display_) != 0) {
    if (wl_display_dispatch_pending(display_) < 0) {
      return std::unexpected(connection_error(display_));
    }
  }
  if (wl_display_read_events(display_) < 0) return std::unexpected(connection_error(display_));
  if (wl_display_dispatch_pending(display_) < 0) {
    return std::unexpected(connection_error(display_));
  }
  return {};
}

std::expected<void, EventLoopError> WaylandSource::register_with(EventLoop& loop) {
  loop_ = &loop;
  auto id = loop.add_fd(wl_display_get_fd(display_), EventLoop::readable,
                        [this](std::uint32_t events) -> EventLoop::Result {
                          if (events & EventLoop::writable) {
                            if (auto flushed = flush(); !flushed) return flushed;
                          }
                          if (events & (EventLoop::readable | EventLoop::hangup |
                                        EventLoop::error)) {
                            return read_and_dispatch();
                          }
                          return {};
                        });
  if (!id) return std::unexpected(id.error());
  source_ = *id;
  // Events may sit in the queue without the socket being readable (a roundtrip read them, or
  // a handler queued more): dispatch them before every wait, then send what handlers queued.
  loop.add_before_wait([this]() -> EventLoop::Result {
    if (wl_display_dispatch_pending(display_) < 0) {
      return std::unexpected(connection_error(display_));
    }
    return flush();
  });
  return {};
}

Status WaylandSource::catch_up() {
  if (auto synced = roundtrip(); !synced) return synced;
  if (wl_display_dispatch_pending(display_) < 0) {
    return std::unexpected(connection_error(display_).text);
  }
  return {};
}

}  // namespace tarvik

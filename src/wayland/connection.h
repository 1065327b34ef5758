// Opening the compositor connection from the standard environment, with the failure texts
// the user sees, and the text of a connection that has failed.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "ipc/event_loop.h"

struct wl_display;

namespace tarvik {

struct DisplayDeleter {
  void operator()(wl_display* display) const;
};
using DisplayHandle = std::unique_ptr<wl_display, DisplayDeleter>;

// WAYLAND_SOCKET (an inherited descriptor) first, else WAYLAND_DISPLAY in XDG_RUNTIME_DIR.
// Failures: "WAYLAND_SOCKET was set but contained garbage", "Could not find wayland compositor".
std::expected<DisplayHandle, std::string> connect_display();

// Routes libwayland's log lines into the daemon's log, keeping the text of the last protocol
// error for connection_error.
void install_wayland_log_handler();

// "Protocol error CODE on object INTERFACE@ID: the compositor's message" for a connection that
// ended with a protocol error (the message as libwayland logged it, when it did).
std::string protocol_error_text(wl_display* display);

// Why the connection failed: a protocol error names its object and message (and is printed to
// stderr as libwayland clients do), anything else is the system error.
EventLoopError connection_error(wl_display* display);

// Waits until the compositor has handled every request sent so far. The answer comes on a
// queue of its own, so that nothing else is dispatched in the middle of an action; events read
// meanwhile wait for the event loop. False when the connection failed.
bool settle(wl_display* display);

}  // namespace tarvik

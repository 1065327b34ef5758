// The desktops the daemon can run on, one adapter each, as the desktop choice names them: the
// word of its compositor control in the log, whether that control knows the focused window, and
// how the desktop opens and starts. run_daemon drives any of them through these alone.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "cli/command.h"
#include "desktop/desktop.h"
#include "ipc/event_loop.h"
#include "main/desktop_choice.h"
#include "wayland/daemon_error.h"

namespace tarvik {

// What run_daemon still does with a desktop after the controller owns it: steps 10 and 11 once
// the loop exists, 13 to 18 once the controller listens, 20 once the daemon socket is bound.
class DesktopStart {
 public:
  virtual ~DesktopStart() = default;
  virtual void track(EventLoop& loop) = 0;
  virtual std::expected<void, DaemonError> start() = 0;
  virtual std::expected<void, EventLoopError> register_source(EventLoop& loop) = 0;
};

struct OpenedDesktop {
  std::unique_ptr<Desktop> desktop;
  // Refers to `desktop`, which must outlive it.
  std::unique_ptr<DesktopStart> start;
};

struct DesktopAdapter {
  DesktopKind kind;
  // "compositor control chosen control=..."
  std::string_view control;
  // Whether scrolling can aim at the focused window (scroll.target = "focused-window").
  bool knows_focused_window;
  // Start-up steps 3 to 8 for the chosen desktop.
  std::expected<OpenedDesktop, DaemonError> (*open)(const DaemonOptions& options,
                                                    const DesktopChoice& choice);
};

const DesktopAdapter& desktop_adapter(DesktopKind kind);

}  // namespace tarvik

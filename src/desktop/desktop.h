// A desktop as the controller sees it: a set of capabilities, each a small interface of its own.
// Every desktop has outputs with overlays, keyboard capture, pointer output, compositor commands,
// timers and a connection; screen capture and a window source only some. The controller asks
// for a capability and copes with its absence where it asks.
#pragma once

#include "desktop/compositor_commands.h"
#include "desktop/events.h"
#include "desktop/keyboard_capture.h"
#include "desktop/overlays.h"
#include "desktop/pointer_output.h"
#include "desktop/screen_capture.h"
#include "desktop/timers.h"
#include "desktop/window_source.h"

namespace tarvik {

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Where events go; set once by the controller that owns this desktop.
  virtual void set_events(DesktopEvents* events) = 0;

  virtual desktop::Overlays& overlays() = 0;
  virtual desktop::KeyboardCapture& keyboard() = 0;
  virtual desktop::PointerOutput& pointer() = 0;
  virtual desktop::CompositorCommands& commands() = 0;
  virtual desktop::Timers& timers() = 0;
  virtual desktop::Connection& connection() = 0;
  // Nothing where the desktop offers no screen capture: the lens then runs unmagnified, and
  // vision finds nothing.
  virtual desktop::ScreenCapture* screen_capture() = 0;
  // Nothing where the desktop cannot tell where windows are.
  virtual desktop::WindowSource* windows() { return nullptr; }
};

}  // namespace tarvik

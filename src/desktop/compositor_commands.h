// Compositor commands: what the daemon asks of the compositor beyond drawing and pointing, where
// the desktop has a way to ask (Sway's IPC); a desktop without one answers what it can tell from
// the protocols.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "core/status.h"

namespace tarvik::desktop {

class CompositorCommands {
 public:
  virtual ~CompositorCommands() = default;
  // The output a new grid goes to; nothing when the compositor cannot tell.
  virtual std::expected<std::optional<std::string>, std::string> focused_output() = 0;
  // Brings the pointer onto the seat's focused window; a desktop that cannot know the focused
  // window leaves the pointer where it is.
  virtual Status pointer_to_focused_window() = 0;
};

}  // namespace tarvik::desktop

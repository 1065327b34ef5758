// The desktop's compositor commands through a compositor control (Sway's IPC, or the protocols
// alone), for the daemon's seat.
#pragma once

#include <string>

#include "desktop/compositor_commands.h"
#include "desktop/compositor_control.h"

namespace tarvik {

class ControlCommands final : public desktop::CompositorCommands {
 public:
  // Both must outlive this object.
  ControlCommands(CompositorControl& control, const std::string& seat_name)
      : control_(control), seat_name_(seat_name) {}

  std::expected<std::optional<std::string>, std::string> focused_output() override;
  Status pointer_to_focused_window() override;

 private:
  CompositorControl& control_;
  const std::string& seat_name_;
};

}  // namespace tarvik

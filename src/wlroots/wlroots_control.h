// The compositor control of wlroots compositors without an IPC of their own: nothing but the
// Wayland protocols. The focused output comes from a probe surface, falling back to the output
// of the last grid and then the first output; pointer output goes through a pointer device (the
// virtual pointer, or KWin's fake input: one is required in this mode), so the cursor operations
// here only answer while none serves the seat; the focused window is not known, so scrolling
// "at the focused window" scrolls where the pointer is.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/compositor_control.h"
#include "core/outputs.h"

namespace tarvik {

class WlrootsControl final : public CompositorControl {
 public:
  struct Sources {
    // The output the compositor put a fresh probe surface on; nothing when it did not say.
    std::function<std::optional<std::string>()> probe;
    // The outputs in use, in output-list order.
    std::function<const std::vector<OutputRecord>&()> outputs;
    // The output the last grid (or mouse mode) took the keyboard on.
    std::function<std::optional<std::string>()> last_grid_output;
  };

  explicit WlrootsControl(Sources sources) : sources_(std::move(sources)) {}

  // Never fails: the probe's answer, else the last grid's output, else the first output;
  // nothing only without outputs.
  std::expected<std::optional<std::string>, ControlError> focused_output() override;
  ControlStatus cursor_set(const std::string& seat, std::int64_t x, std::int64_t y) override;
  // Leaves the pointer where it is.
  ControlStatus pointer_to_focused_window(const std::string& seat) override;
  ControlStatus cursor_move(const std::string& seat, double dx, double dy) override;
  ControlStatus cursor_button(const std::string& seat, PointerButton button,
                              bool release) override;
  ControlStatus cursor_click(const std::string& seat, PointerButton button) override;
  ControlStatus cursor_scroll(const std::string& seat, ScrollDirection direction,
                              double step) override;

 private:
  bool active(const std::string& name) const;

  Sources sources_;
};

}  // namespace tarvik

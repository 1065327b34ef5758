// Pointer output: moving the pointer, pressing, releasing and clicking its buttons, scrolling,
// and holding keyboard modifiers for a click.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/pointer.h"
#include "core/status.h"

namespace tarvik {

struct PointerError {
  enum class Kind { MissingOutput, Backend };
  Kind kind = Kind::Backend;
  std::string text;  // the output name for MissingOutput, the inner error's text for Backend

  // "output {} disappeared" for MissingOutput; the inner text for Backend.
  std::string message() const;
};

using PointerStatus = std::expected<void, PointerError>;

// Why clicks with modifiers fail where the compositor has no virtual keyboard.
inline constexpr std::string_view kNoVirtualKeyboard =
    "the compositor offers no virtual keyboard (zwp_virtual_keyboard_v1); clicks with modifiers "
    "are unavailable";

}  // namespace tarvik

namespace tarvik::desktop {

class PointerOutput {
 public:
  virtual ~PointerOutput() = default;
  // Puts the pointer at (x, y) of the output layout, exactly on that logical pixel.
  virtual PointerStatus warp_pointer(std::int64_t x, std::int64_t y) = 0;
  virtual PointerStatus move_pointer(double dx, double dy) = 0;
  virtual PointerStatus click(PointerButton button) = 0;
  virtual PointerStatus press(PointerButton button) = 0;
  virtual PointerStatus release(PointerButton button) = 0;
  virtual PointerStatus scroll(ScrollDirection direction, double step) = 0;
  // Where the daemon last put the pointer in the layout, by its own warps and moves; nothing
  // before the first. Another device may have moved it since.
  virtual std::optional<std::pair<double, double>> pointer_position() const {
    return std::nullopt;
  }
  // Holds exactly `modifiers` for the application with the keyboard focus (none lets them go).
  virtual Status set_modifiers(const KeyModifiers& modifiers) {
    static_cast<void>(modifiers);
    return std::unexpected(std::string(kNoVirtualKeyboard));
  }
};

}  // namespace tarvik::desktop

// A compositor control for tests where a pointer device carries every action: it counts the
// cursor commands that reach it, which should be none.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "desktop/compositor_control.h"

namespace tarvik {

class UnusedControl final : public CompositorControl {
 public:
  std::expected<std::optional<std::string>, ControlError> focused_output() override {
    return std::nullopt;
  }
  ControlStatus cursor_set(const std::string&, std::int64_t, std::int64_t) override {
    return used();
  }
  ControlStatus pointer_to_focused_window(const std::string&) override { return used(); }
  ControlStatus cursor_move(const std::string&, double, double) override { return used(); }
  ControlStatus cursor_button(const std::string&, PointerButton, bool) override { return used(); }
  ControlStatus cursor_click(const std::string&, PointerButton) override { return used(); }
  ControlStatus cursor_scroll(const std::string&, ScrollDirection, double) override {
    return used();
  }
  int calls = 0;

 private:
  ControlStatus used() {
    ++calls;
    return {};
  }
};

}  // namespace tarvik

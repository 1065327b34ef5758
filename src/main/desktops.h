// The desktops the daemon can run on, one adapter each, as the desktop choice names them: the
// word of its compositor control in the log, whether that control knows the focused window,
// and what the adapter brings to the wlroots desktop it runs on.
#pragma once

#include <string_view>

#include "main/desktop_choice.h"
#include "wlroots/wlroots_desktop.h"

namespace tarvik {

struct DesktopAdapter {
  DesktopKind kind;
  // "compositor control chosen control=..."
  std::string_view control;
  // Whether scrolling can aim at the focused window (scroll.target = "focused-window").
  bool knows_focused_window;
  // The compositor control, pointer devices and window source, for the chosen desktop.
  WlrootsDesktop::Adapter (*parts)(const DesktopChoice& choice);
};

const DesktopAdapter& desktop_adapter(DesktopKind kind);

}  // namespace tarvik

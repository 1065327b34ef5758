#include "a11y/toolkit_rules.h"

#include <array>

namespace tarvik {

namespace {

struct Rule {
  std::string_view toolkit_name;      // Application.ToolkitName, compared exactly
  std::string_view application_name;  // empty: any application of the toolkit
  ToolkitRules rules;
};

// First match wins, so an application's own rule stands before its toolkit's.
constexpr std::array<Rule, 5> rules{{
    // LibreOffice 7.4 with its GTK 3 plugin: the menu bar and some panels are GTK's own
    // widgets, but everything LibreOffice draws itself (toolbars, the document) reports its
    // place relative to the root pane below the menu bar, so a toolbar button's label would
    // act one row too high. GTK's widgets carry the attribute toolkit=gtk; LibreOffice's do
    // not. Each Collection search goes through its whole tree, slowly, and the one for what
    // takes the focus finds no control the search by role misses.
    {"gtk", "soffice",
     {"LibreOffice", CoordinateType::Window, MarginRule::FromChildren, true, false, true}},
    // Qt 5.15: window coordinates are wrong for every widget below the top level (a button at
    // 1140,669 24x23 comes as 1140,1140 24x-448); screen coordinates are right, and on
    // Wayland they are relative to the window.
    {"Qt", "", {"Qt", CoordinateType::Screen, MarginRule::Even, false}},
    // Chromium 156 with --ozone-platform=wayland: the frame counts a 10 px shadow on every side
    // even when the window is tiled, and the frame's first children start at 0,0, not at the
    // content.
    {"Chromium", "", {"Chromium", CoordinateType::Window, MarginRule::Even, false}},
    // Firefox ESR 153: window coordinates are right; its frame is the window's size.
    {"Gecko", "", {"Gecko", CoordinateType::Window, MarginRule::Even, false}},
    // GTK 4.8: right in window coordinates; shadows of floating windows differ per side.
    {"GTK", "", {"GTK 4", CoordinateType::Window, MarginRule::FromChildren, false}},
}};

// GTK 3 through at-spi2-atk ("gtk"), and whatever toolkit this table does not know. GTK 3.24
// on Sway 1.7 (Mousepad 0.5): an open menu's entries give their places in the pop-up. Find,
// the first entry of the Search menu, shows at 84,26 and says 6,5, so its label sat on the
// text area and a click at its centre reached the menu bar; the next entry's reached Find.
constexpr ToolkitRules gtk3{"GTK 3", CoordinateType::Window, MarginRule::FromChildren, false,
                            true, true};

}  // namespace

ToolkitRules toolkit_rules(std::string_view toolkit_name, std::string_view application_name) {
  for (const Rule& rule : rules) {
    if (rule.toolkit_name != toolkit_name) continue;
    if (!rule.application_name.empty() && rule.application_name != application_name) continue;
    return rule.rules;
  }
  ToolkitRules fallback = gtk3;
  if (toolkit_name != "gtk") {
    fallback.toolkit = "other";
    fallback.popup_entries_unplaced = false;
  }
  return fallback;
}

}  // namespace tarvik

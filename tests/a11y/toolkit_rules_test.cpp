#include "a11y/toolkit_rules.h"

#include <gtest/gtest.h>

namespace tarvik {
namespace {

TEST(ToolkitRules, EachToolkitGetsTheCoordinatesItReportsRight) {
  struct Case {
    const char* toolkit;
    const char* application;
    std::string_view rules;
    CoordinateType coordinates;
    MarginRule margins;
    bool relative_root_panes;
    bool focusable_rule = true;
    bool popup_entries_unplaced = false;
  };
  // The names as the applications give them in Application.ToolkitName and Accessible.Name.
  const Case cases[] = {
      {"gtk", "mousepad", "GTK 3", CoordinateType::Window, MarginRule::FromChildren, false, true,
       true},
      {"gtk", "soffice", "LibreOffice", CoordinateType::Window, MarginRule::FromChildren, true,
       false, true},
      {"GTK", "gnome-calculator", "GTK 4", CoordinateType::Window, MarginRule::FromChildren,
       false},
      {"Qt", "FeatherPad", "Qt", CoordinateType::Screen, MarginRule::Even, false},
      {"Chromium", "Chromium", "Chromium", CoordinateType::Window, MarginRule::Even, false},
      {"Gecko", "Firefox", "Gecko", CoordinateType::Window, MarginRule::Even, false},
      // An application name alone never picks a rule: soffice's rule is for its GTK plugin.
      {"VCL", "soffice", "other", CoordinateType::Window, MarginRule::FromChildren, false},
      {"", "", "other", CoordinateType::Window, MarginRule::FromChildren, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.toolkit) + " " + c.application);
    const ToolkitRules rules = toolkit_rules(c.toolkit, c.application);
    EXPECT_EQ(rules.toolkit, c.rules);
    EXPECT_EQ(rules.coordinates, c.coordinates);
    EXPECT_EQ(rules.margins, c.margins);
    EXPECT_EQ(rules.relative_root_panes, c.relative_root_panes);
    EXPECT_EQ(rules.focusable_rule, c.focusable_rule);
    EXPECT_EQ(rules.popup_entries_unplaced, c.popup_entries_unplaced);
  }
}

}  // namespace
}  // namespace tarvik

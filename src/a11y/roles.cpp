#include "a11y/roles.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tarvik::atspi {

namespace {

// Names of the roles this module uses, as the AT-SPI role names read.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 58> names{{
    {CheckBox, "check box"},
    {CheckMenuItem, "check menu item"},
    {ComboBox, "combo box"},
    {DateEditor, "date editor"},
    {Dialog, "dialog"},
    {Filler, "filler"},
    {Frame, "frame"},
    {Icon, "icon"},
    {Image, "image"},
    {InternalFrame, "internal frame"},
    {Label, "label"},
    {LayeredPane, "layered pane"},
    {List, "list"},
    {ListItem, "list item"},
    {Menu, "menu"},
    {MenuBar, "menu bar"},
    {MenuItem, "menu item"},
    {PageTab, "page tab"},
    {PageTabList, "page tab list"},
    {Panel, "panel"},
    {PasswordText, "password text"},
    {PopupMenu, "popup menu"},
    {PushButton, "push button"},
    {RadioButton, "radio button"},
    {RadioMenuItem, "radio menu item"},
    {RootPane, "root pane"},
    {ScrollBar, "scroll bar"},
    {ScrollPane, "scroll pane"},
    {Separator, "separator"},
    {Slider, "slider"},
    {SpinButton, "spin button"},
    {SplitPane, "split pane"},
    {StatusBar, "status bar"},
    {Table, "table"},
    {TableCell, "table cell"},
    {Terminal, "terminal"},
    {Text, "text"},
    {ToggleButton, "toggle button"},
    {ToolBar, "tool bar"},
    {Tree, "tree"},
    {TreeTable, "tree table"},
    {Viewport, "viewport"},
    {Window, "window"},
    {Header, "header"},
    {Footer, "footer"},
    {Paragraph, "paragraph"},
    {Application, "application"},
    {Entry, "entry"},
    {DocumentFrame, "document frame"},
    {Heading, "heading"},
    {Section, "section"},
    {Form, "form"},
    {Link, "link"},
    {TableRow, "table row"},
    {TreeItem, "tree item"},
    {DocumentWeb, "document web"},
    {ListBox, "list box"},
    {Grouping, "grouping"},
}};

// A menu is a control too: the entries of a menu bar (File, Edit ...) and submenus carry that
// role in GTK 3, Firefox and LibreOffice. Closed menus are not showing, so they stay out.
constexpr std::array<std::uint32_t, 21> controls{
    PushButton,    ToggleButton, RadioButton, CheckBox,   Link,       MenuItem,     CheckMenuItem,
    RadioMenuItem, PageTab,      ComboBox,    Text,       Entry,      PasswordText, ListItem,
    TreeItem,      Slider,       SpinButton,  PushButtonMenu, TableCell, DateEditor, Menu};

constexpr std::array<std::uint32_t, 38> structural{
    Application, Frame,       Window,     Dialog,     Filler,   Panel,        Grouping,
    Section,     Form,        Label,      Paragraph,  Heading,  Header,       Footer,
    Image,       Icon,        Separator,  ScrollPane, Viewport, ScrollBar,    SplitPane,
    LayeredPane, RootPane,    List,       ListBox,    Tree,     TreeTable,    Table,
    TableRow,    MenuBar,    PopupMenu,  ToolBar,  StatusBar,    PageTabList,
    DocumentWeb, DocumentFrame, Terminal, Static};

template <std::size_t N>
bool contains(const std::array<std::uint32_t, N>& set, std::uint32_t role) {
  return std::find(set.begin(), set.end(), role) != set.end();
}

}  // namespace

std::string_view role_name(std::uint32_t role) {
  for (const auto& [number, name] : names) {
    if (number == role) return name;
  }
  return "other role";
}

bool is_control_role(std::uint32_t role) { return contains(controls, role); }

bool is_structural_role(std::uint32_t role) { return contains(structural, role); }

bool is_leaf_control(std::uint32_t role) {
  switch (role) {
    case PushButton:
    case ToggleButton:
    case RadioButton:
    case CheckBox:
    case Text:
    case Entry:
    case PasswordText:
    case Slider:
    case SpinButton:
    case Link:
      return true;
    default:
      return false;
  }
}

bool clips_children(std::uint32_t role) { return role == Viewport || role == ScrollPane; }

bool is_menu_entry(std::uint32_t role) {
  return role == MenuItem || role == CheckMenuItem || role == RadioMenuItem;
}

bool is_actionable(std::uint32_t role, StateSet states, bool has_action, bool need_showing) {
  if (!states.has(Visible) || states.has(Defunct) || !states.has(Sensitive)) return false;
  if (need_showing && !states.has(Showing)) return false;
  if (is_control_role(role)) return true;
  if (is_structural_role(role)) return false;
  return states.has(Focusable) || has_action;
}

std::vector<std::int32_t> role_words(std::span<const std::uint32_t> roles) {
  // As many words as the highest role needs (push button menu is 129: five words).
  const std::uint32_t highest = roles.empty() ? 0 : *std::max_element(roles.begin(), roles.end());
  std::vector<std::int32_t> words(highest / 32 + 1, 0);
  for (std::uint32_t role : roles) {
    words[role / 32] |= static_cast<std::int32_t>(std::uint32_t{1} << (role % 32));
  }
  return words;
}

std::vector<std::int32_t> control_role_words() { return role_words(controls); }

std::vector<std::int32_t> state_words(StateSet states) {
  return {static_cast<std::int32_t>(states.bits & 0xffffffffu),
          static_cast<std::int32_t>(states.bits >> 32)};
}

}  // namespace tarvik::atspi

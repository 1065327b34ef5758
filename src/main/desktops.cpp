#include "main/desktops.h"

#include <cstddef>
#include <iterator>
#include <memory>

#include "kwin/fake_input.h"
#include "sway/sway_control.h"
#include "sway/window_source.h"
#include "wlroots/virtual_pointer.h"

namespace tarvik {

namespace {

// The virtual pointer where the compositor offers one, else KWin's fake input: a compositor
// may offer either, whichever desktop it was chosen as.
constexpr BindPointerDevice kPointerDevices[] = {bind_virtual_pointer, bind_fake_input};

// The windows come through a Sway client of their own, so that a hint query never waits behind
// a cursor command.
WlrootsDesktop::Adapter sway(const DesktopChoice& choice) {
  return {.control = std::make_unique<SwayControl>(choice.sway_socket),
          .pointer_devices = kPointerDevices,
          .windows = std::make_unique<SwayWindowSource>(choice.sway_socket)};
}

// Nothing of the compositor's own: the protocol-only control.
WlrootsDesktop::Adapter protocols(const DesktopChoice&) {
  return {.control = nullptr, .pointer_devices = kPointerDevices};
}

// One row per kind, in the kinds' order.
constexpr DesktopAdapter kAdapters[] = {
    {DesktopKind::Sway, "sway", true, sway},
    {DesktopKind::Wlroots, "wlroots", false, protocols},
    {DesktopKind::Kwin, "wlroots", false, protocols},
};

constexpr bool rows_in_kind_order() {
  for (std::size_t i = 0; i < std::size(kAdapters); ++i) {
    if (static_cast<std::size_t>(kAdapters[i].kind) != i) return false;
  }
  return std::size(kAdapters) == static_cast<std::size_t>(DesktopKind::Last) + 1;
}
static_assert(rows_in_kind_order(), "every desktop kind needs its adapter row, in order");

}  // namespace

const DesktopAdapter& desktop_adapter(DesktopKind kind) {
  return kAdapters[static_cast<std::size_t>(kind)];
}

}  // namespace tarvik

#include "main/desktops.h"

#include <cstddef>
#include <iterator>
#include <memory>

#include "kwin/fake_input.h"
#include "sway/sway_control.h"
#include "sway/window_source.h"
#include "wlroots/virtual_pointer.h"
#include "wlroots/wlroots_desktop.h"

namespace tarvik {

namespace {

// The start-up of a desktop of the wlroots protocols, in run_daemon's steps.
class WlrootsStart final : public DesktopStart {
 public:
  explicit WlrootsStart(WlrootsDesktop& desktop) : desktop_(desktop) {}

  void track(EventLoop& loop) override { desktop_.start_tracking(loop); }

  std::expected<void, DaemonError> start() override {
    // Step 13.
    for (int i = 0; i < 2; ++i) {
      if (auto dispatched = desktop_.dispatch_roundtrip(); !dispatched) return dispatched;
    }
    // Steps 14 to 17.
    if (auto seat = desktop_.choose_seat(); !seat) return seat;
    if (auto outputs = desktop_.reconcile_outputs(); !outputs) {
      return std::unexpected(outputs.error());
    }
    desktop_.create_virtual_pointer();
    desktop_.release_orphaned_buttons();
    desktop_.release_orphaned_modifiers();
    desktop_.create_overlays();
    // Step 18.
    return desktop_.dispatch_roundtrip();
  }

  std::expected<void, EventLoopError> register_source(EventLoop& loop) override {
    return desktop_.register_source(loop);
  }

 private:
  WlrootsDesktop& desktop_;
};

// Steps 3 to 8: connect with what the adapter brings, then the pools.
std::expected<OpenedDesktop, DaemonError> open_wlroots(const DaemonOptions& options,
                                                       WlrootsDesktop::Adapter adapter) {
  auto connected = WlrootsDesktop::connect(options.seat, std::move(adapter));
  if (!connected) return std::unexpected(connected.error());
  WlrootsDesktop& desktop = **connected;
  if (auto pools = desktop.create_pools(); !pools) return std::unexpected(pools.error());
  auto start = std::make_unique<WlrootsStart>(desktop);
  return OpenedDesktop{std::move(*connected), std::move(start)};
}

// The virtual pointer where the compositor offers one, else KWin's fake input: a compositor
// may offer either, whichever desktop it was chosen as.
constexpr BindPointerDevice kPointerDevices[] = {bind_virtual_pointer, bind_fake_input};

// The windows come through a Sway client of their own, so that a hint query never waits behind
// a cursor command.
std::expected<OpenedDesktop, DaemonError> sway(const DaemonOptions& options,
                                               const DesktopChoice& choice) {
  return open_wlroots(options, {.control = std::make_unique<SwayControl>(choice.sway_socket),
                                .pointer_devices = kPointerDevices,
                                .windows = std::make_unique<SwayWindowSource>(choice.sway_socket)});
}

// Nothing of the compositor's own: the protocol-only control.
std::expected<OpenedDesktop, DaemonError> protocols(const DaemonOptions& options,
                                                    const DesktopChoice&) {
  return open_wlroots(options, {.control = nullptr, .pointer_devices = kPointerDevices});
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

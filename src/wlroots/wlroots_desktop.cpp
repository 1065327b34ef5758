#include "wlroots/wlroots_desktop.h"

#include <wayland-client.h>

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "fractional-scale-v1-client-protocol.h"
#include "keyboard-shortcuts-inhibit-unstable-v1-client-protocol.h"
#include "presentation-time-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "logging/log.h"
#include "wlroots/layer_shell_protocol.h"
#include "wlroots/overlay.h"
#include "wlroots/wlroots_control.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace tarvik {

namespace {

constexpr const char* kTarget = "tarvik::wayland";

DaemonError error(DaemonError::Kind kind, std::string detail = {}) {
  return DaemonError{kind, std::move(detail)};
}

}  // namespace

WlrootsDesktop::WlrootsDesktop(DisplayHandle display, std::string seat_name,
                               std::unique_ptr<CompositorControl> compositor,
                               std::unique_ptr<desktop::WindowSource> windows)
    : display_(std::move(display)),
      seat_name_(std::move(seat_name)),
      compositor_(std::move(compositor)),
      windows_(std::move(windows)) {}

WlrootsDesktop::~WlrootsDesktop() {
  source_.reset();
  capture_.reset();
  pointer_.reset();
  keyboard_.reset();
  overlays_.reset();
  modifier_keyboard_.reset();
  focus_probe_.reset();
  output_tracker_.reset();
  seats_.reset();
  if (shm_) wl_shm_destroy(shm_);
  if (fractional_.manager) wp_fractional_scale_manager_v1_destroy(fractional_.manager);
  if (fractional_.viewporter) wp_viewporter_destroy(fractional_.viewporter);
  if (layer_shell_) zwlr_layer_shell_v1_destroy(layer_shell_);
  if (wl_compositor_) wl_compositor_destroy(wl_compositor_);
  globals_.reset();
  if (registry_) wl_registry_destroy(registry_);
  if (display_) wl_display_flush(display_.get());
}

std::expected<std::unique_ptr<WlrootsDesktop>, DaemonError> WlrootsDesktop::connect(
    std::optional<std::string> seat, Adapter adapter) {
  install_wayland_log_handler();

  // Step 3.
  auto handle = connect_display();
  if (!handle) return std::unexpected(error(DaemonError::Kind::Connect, handle.error()));
  std::unique_ptr<WlrootsDesktop> self(
      new WlrootsDesktop(std::move(*handle), seat.value_or(kDefaultSeatName),
                         std::move(adapter.control), std::move(adapter.windows)));
  WlrootsDesktop& d = *self;
  wl_display* display = d.display_.get();

  // Step 4.
  d.registry_ = wl_display_get_registry(display);
  d.globals_ = std::make_unique<GlobalList>(d.registry_, hidden_globals_from_environment());
  if (wl_display_roundtrip(display) < 0) {
    return std::unexpected(error(DaemonError::Kind::Globals, connection_error(display).text));
  }

  // Step 5.
  auto compositor_proxy = d.globals_->bind(&wl_compositor_interface, 1, 6);
  if (!compositor_proxy) {
    return std::unexpected(error(DaemonError::Kind::MissingGlobal, compositor_proxy.error()));
  }
  d.wl_compositor_ = static_cast<wl_compositor*>(*compositor_proxy);
  auto shell = d.globals_->bind(&zwlr_layer_shell_v1_interface, 1, 4);
  if (!shell) return std::unexpected(error(DaemonError::Kind::MissingGlobal, shell.error()));
  d.layer_shell_ = static_cast<zwlr_layer_shell_v1*>(*shell);
  auto shm = d.globals_->bind(&wl_shm_interface, 1, 1);
  if (!shm) return std::unexpected(error(DaemonError::Kind::MissingGlobal, shm.error()));
  d.shm_ = static_cast<wl_shm*>(*shm);

  // Step 6: optional globals are simply absent when missing or too old.
  zwp_keyboard_shortcuts_inhibit_manager_v1* inhibit_manager = nullptr;
  if (auto inhibit = d.globals_->bind(&zwp_keyboard_shortcuts_inhibit_manager_v1_interface, 1, 1)) {
    inhibit_manager = static_cast<zwp_keyboard_shortcuts_inhibit_manager_v1*>(*inhibit);
  }
  // The first pointer device the compositor offers; without one, the compositor control's
  // cursor commands.
  std::unique_ptr<PointerDevice> pointer_device;
  std::string pointer_missing;
  for (const BindPointerDevice bind : adapter.pointer_devices) {
    auto bound = bind(*d.globals_);
    if (bound) {
      pointer_device = std::move(*bound);
      break;
    }
    pointer_missing += (pointer_missing.empty() ? "" : " or ") + bound.error();
  }
  if (!pointer_device && !d.compositor_) {
    // The wlroots control has no other way to move the pointer. The inhibitor manager has no
    // owner yet to destroy it.
    if (inhibit_manager) zwp_keyboard_shortcuts_inhibit_manager_v1_destroy(inhibit_manager);
    return std::unexpected(error(DaemonError::Kind::MissingGlobal, pointer_missing));
  }
  zwlr_screencopy_manager_v1* screencopy_manager = nullptr;
  if (auto copy = d.globals_->bind(&zwlr_screencopy_manager_v1_interface, 3, 3)) {
    screencopy_manager = static_cast<zwlr_screencopy_manager_v1*>(*copy);
  }
  // Fractional scaling needs both: the preferred scale, and the viewport that shows a buffer
  // of any size at the logical size.
  auto viewporter = d.globals_->bind(&wp_viewporter_interface, 1, 1);
  auto fractional = d.globals_->bind(&wp_fractional_scale_manager_v1_interface, 1, 1);
  if (viewporter && fractional) {
    d.fractional_ = FractionalScaling{static_cast<wp_viewporter*>(*viewporter),
                                      static_cast<wp_fractional_scale_manager_v1*>(*fractional)};
  } else {
    if (viewporter) wp_viewporter_destroy(static_cast<wp_viewporter*>(*viewporter));
    if (fractional) {
      wp_fractional_scale_manager_v1_destroy(
          static_cast<wp_fractional_scale_manager_v1*>(*fractional));
    }
  }
  if (!d.compositor_) {
    d.focus_probe_ = std::make_unique<FocusProbe>(display, d.wl_compositor_, d.layer_shell_, d.shm_);
    d.compositor_ = std::make_unique<WlrootsControl>(WlrootsControl::Sources{
        .probe = [&d] { return d.probe_focused_output(); },
        .outputs = [&d]() -> const std::vector<OutputRecord>& { return d.overlays_->outputs(); },
        .last_grid_output = [&d] { return d.keyboard_->last_output(); },
    });
  }
  d.overlays_ = std::make_unique<OverlaySet>(d.wl_compositor_, d.layer_shell_, d.events_,
                                             [&d] { d.rebuild_output_surfaces(); },
                                             d.fractional_);
  // Optional: when the compositor says when frames reach the screen, the trace log says too.
  if (auto presentation = d.globals_->bind(&wp_presentation_interface, 1, 1)) {
    TARVIK_LOG(Debug, "tarvik::wayland", "presentation feedback available");
    d.overlays_->follow_presentation(static_cast<wp_presentation*>(*presentation));
  }
  zwp_virtual_keyboard_manager_v1* keyboard_manager = nullptr;
  if (auto bound = d.globals_->bind(&zwp_virtual_keyboard_manager_v1_interface, 1, 1)) {
    keyboard_manager = static_cast<zwp_virtual_keyboard_manager_v1*>(*bound);
  }
  d.modifier_keyboard_ =
      std::make_unique<VirtualKeyboard>(keyboard_manager, held_modifiers_marker_path());
  d.keyboard_ = std::make_unique<KeyboardCapture>(inhibit_manager, d.seat_name_, d.events_,
                                                  *d.overlays_, *d.modifier_keyboard_, display);
  d.keyboard_->set_press_takes_keyboard(press_takes_keyboard(d.globals_->entries()));
  const auto device_is = [&](std::string_view name) {
    return pointer_device && pointer_device->log_name() == name;
  };
  const bool virtual_pointer = device_is("virtual_pointer");
  const bool fake_input = device_is("fake_input");
  d.pointer_ = std::make_unique<DesktopPointer>(
      std::make_unique<SeatPointer>(std::move(pointer_device), *d.compositor_, d.seat_name_),
      *d.overlays_, *d.keyboard_, *d.modifier_keyboard_, display);
  d.capture_ =
      std::make_unique<ScreenCapture>(screencopy_manager, d.events_, display, *d.overlays_);
  // The capture pool's memory goes with the overlays' frame pool.
  ScreenCapture& capture = *d.capture_;
  d.overlays_->set_memory_follower(OverlaySet::MemoryFollower{
      .shrink = [&capture] { return capture.shrink_pool(); },
      .keep = [&capture](bool keep) { capture.keep_memory(keep); },
  });
  d.commands_ = std::make_unique<ControlCommands>(*d.compositor_, d.seat_name_);
  d.timers_ = std::make_unique<LoopTimers>(d.events_);
  d.source_ = std::make_unique<WaylandSource>(display);

  // Step 7.
  TARVIK_LOG(Debug, kTarget,
             "bound optional Wayland globals shortcut_inhibit={} virtual_pointer={} screencopy={} "
             "fractional_scale={} fake_input={}",
             inhibit_manager != nullptr, virtual_pointer, screencopy_manager != nullptr,
             d.fractional_.available(), fake_input);
  return self;
}

std::expected<void, DaemonError> WlrootsDesktop::create_pools() {
  if (auto overlay = overlays_->create_pool(shm_); !overlay) {
    return std::unexpected(error(DaemonError::Kind::Shm, overlay.error()));
  }
  if (auto capture = capture_->create_pool(shm_); !capture) {
    return std::unexpected(error(DaemonError::Kind::Shm, capture.error()));
  }
  return {};
}

void WlrootsDesktop::start_tracking(EventLoop& loop) {
  timers_->use(loop);
  seats_ = std::make_unique<SeatTracker>(*globals_);
  seats_->set_listener(SeatTracker::Listener{
      .capabilities = [this](TrackedSeat& seat, std::uint32_t before) {
        keyboard_->seat_capabilities(seat, before);
      },
      .added = [this](TrackedSeat& seat) { keyboard_->seat_added(seat); },
      .removed = [this](const TrackedSeat& seat) { keyboard_->seat_removed(seat); },
  });
  keyboard_->start(loop, *seats_);
  output_tracker_ = std::make_unique<OutputTracker>(*globals_);
  overlays_->follow(*output_tracker_);
  output_tracker_->set_listener([this](OutputTracker::Event event) {
    // Until the first overlays exist, start-up itself reads what the tracking learnt.
    if (overlays_->empty()) return;
    switch (event) {
      case OutputTracker::Event::Added:
        output_changed("output added");
        break;
      case OutputTracker::Event::Changed:
        output_changed("output changed");
        break;
      case OutputTracker::Event::Removed:
        output_changed("output removed");
        break;
    }
  });
  globals_->observe(GlobalList::Observer{
      .added =
          [this](const GlobalEntry& entry) {
            seats_->global_added(entry);
            output_tracker_->global_added(entry);
          },
      .removed =
          [this](const GlobalEntry& entry) {
            seats_->global_removed(entry);
            output_tracker_->global_removed(entry);
          },
  });
}

std::expected<void, DaemonError> WlrootsDesktop::dispatch_roundtrip() {
  if (wl_display_roundtrip(display_.get()) < 0) {
    return std::unexpected(error(DaemonError::Kind::Dispatch, connection_error(display_.get()).text));
  }
  return {};
}

std::expected<void, DaemonError> WlrootsDesktop::choose_seat() { return keyboard_->choose_seat(); }

std::expected<bool, DaemonError> WlrootsDesktop::reconcile_outputs() {
  auto changed = overlays_->reconcile();
  if (!changed) return std::unexpected(error(DaemonError::Kind::MissingGlobal, changed.error()));
  return *changed;
}

void WlrootsDesktop::output_changed(const char* reason) {
  auto changed = reconcile_outputs();
  if (!changed) {
    TARVIK_LOG(Debug, kTarget, "output reconciliation deferred reason={}: {}", reason,
               changed.error().message());
    return;
  }
  if (!*changed) return;
  TARVIK_LOG(Info, kTarget, "rebuilding output surfaces reason={}", reason);
  rebuild_output_surfaces();
}

void WlrootsDesktop::rebuild_output_surfaces() {
  if (events_) events_->on_cancel();
  overlays_->destroy();
  pointer_->seat_pointer().destroy();
  create_virtual_pointer();
  create_overlays();
}

std::optional<std::string> WlrootsDesktop::probe_focused_output() {
  const auto started = std::chrono::steady_clock::now();
  wl_output* entered = focus_probe_->run();
  std::optional<std::string> name;
  for (const OutputRecord& output : overlays_->outputs()) {
    if (entered && overlays_->output_object(output.name) == entered) name = output.name;
  }
  TARVIK_LOG(Debug, kTarget, "focus probe output={} roundtrips=2 took_us={}",
             name.value_or("none"),
             std::chrono::duration_cast<std::chrono::microseconds>(
                 std::chrono::steady_clock::now() - started)
                 .count());
  return name;
}

void WlrootsDesktop::create_virtual_pointer() {
  pointer_->seat_pointer().create(keyboard_->seat());
}

void WlrootsDesktop::release_orphaned_buttons() {
  pointer_->seat_pointer().release_orphaned_buttons();
}

void WlrootsDesktop::release_orphaned_modifiers() {
  if (!modifier_keyboard_->release_orphaned(keyboard_->seat())) return;
  // A roundtrip, so that the marker goes only once the release is surely in.
  if (wl_display_roundtrip(display_.get()) >= 0) modifier_keyboard_->release_sent();
}

void WlrootsDesktop::create_overlays() { overlays_->create(); }

std::expected<void, EventLoopError> WlrootsDesktop::register_source(EventLoop& loop) {
  timers_->use(loop);
  return source_->register_with(loop);
}

}  // namespace tarvik

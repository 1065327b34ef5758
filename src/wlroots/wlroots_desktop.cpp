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

// Waits until the compositor has handled every request sent so far. The answer comes on a
// queue of its own, so that nothing else is dispatched in the middle of an action; events read
// meanwhile wait for the event loop.
bool settle(wl_display* display) {
  wl_event_queue* queue = wl_display_create_queue(display);
  const bool settled = wl_display_roundtrip_queue(display, queue) >= 0;
  wl_event_queue_destroy(queue);
  return settled;
}

}  // namespace

WaylandDisplay::WaylandDisplay(DisplayHandle display, std::string seat_name,
                               std::unique_ptr<CompositorControl> compositor)
    : display_(std::move(display)),
      seat_name_(std::move(seat_name)),
      compositor_(std::move(compositor)) {}

WaylandDisplay::~WaylandDisplay() {
  source_.reset();
  keyboard_.reset();
  capture_.reset();
  overlays_.reset();
  pointer_.reset();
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

std::expected<std::unique_ptr<WaylandDisplay>, DaemonError> WaylandDisplay::connect(
    std::optional<std::string> seat, std::unique_ptr<CompositorControl> compositor,
    std::span<const BindPointerDevice> pointer_devices) {
  install_wayland_log_handler();

  // Step 3.
  auto handle = connect_display();
  if (!handle) return std::unexpected(error(DaemonError::Kind::Connect, handle.error()));
  std::unique_ptr<WaylandDisplay> self(new WaylandDisplay(
      std::move(*handle), seat.value_or(kDefaultSeatName), std::move(compositor)));
  WaylandDisplay& d = *self;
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
  for (const BindPointerDevice bind : pointer_devices) {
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
        .last_grid_output = [&d] { return d.last_keyboard_output_; },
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
  d.keyboard_ =
      std::make_unique<::tarvik::KeyboardCapture>(inhibit_manager, d.seat_name_, d.events_, *d.overlays_);
  d.keyboard_->set_press_takes_keyboard(press_takes_keyboard(d.globals_->entries()));
  const auto device_is = [&](std::string_view name) {
    return pointer_device && pointer_device->log_name() == name;
  };
  const bool virtual_pointer = device_is("virtual_pointer");
  const bool fake_input = device_is("fake_input");
  d.pointer_ =
      std::make_unique<SeatPointer>(std::move(pointer_device), *d.compositor_, d.seat_name_);
  zwp_virtual_keyboard_manager_v1* keyboard_manager = nullptr;
  if (auto bound = d.globals_->bind(&zwp_virtual_keyboard_manager_v1_interface, 1, 1)) {
    keyboard_manager = static_cast<zwp_virtual_keyboard_manager_v1*>(*bound);
  }
  d.modifier_keyboard_ =
      std::make_unique<VirtualKeyboard>(keyboard_manager, held_modifiers_marker_path());
  d.capture_ = std::make_unique<::tarvik::ScreenCapture>(screencopy_manager, d.events_, display);
  d.source_ = std::make_unique<WaylandSource>(display);

  // Step 7.
  TARVIK_LOG(Debug, kTarget,
             "bound optional Wayland globals shortcut_inhibit={} virtual_pointer={} screencopy={} "
             "fractional_scale={} fake_input={}",
             inhibit_manager != nullptr, virtual_pointer, screencopy_manager != nullptr,
             d.fractional_.available(), fake_input);
  return self;
}

std::expected<void, DaemonError> WaylandDisplay::create_pools() {
  if (auto overlay = overlays_->create_pool(shm_); !overlay) {
    return std::unexpected(error(DaemonError::Kind::Shm, overlay.error()));
  }
  if (auto capture = capture_->create_pool(shm_); !capture) {
    return std::unexpected(error(DaemonError::Kind::Shm, capture.error()));
  }
  return {};
}

void WaylandDisplay::start_tracking(EventLoop& loop) {
  loop_ = &loop;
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

std::expected<void, DaemonError> WaylandDisplay::dispatch_roundtrip() {
  if (wl_display_roundtrip(display_.get()) < 0) {
    return std::unexpected(error(DaemonError::Kind::Dispatch, connection_error(display_.get()).text));
  }
  return {};
}

std::expected<void, DaemonError> WaylandDisplay::choose_seat() { return keyboard_->choose_seat(); }

std::expected<bool, DaemonError> WaylandDisplay::reconcile_outputs() {
  auto changed = overlays_->reconcile();
  if (!changed) return std::unexpected(error(DaemonError::Kind::MissingGlobal, changed.error()));
  return *changed;
}

void WaylandDisplay::output_changed(const char* reason) {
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

void WaylandDisplay::rebuild_output_surfaces() {
  if (events_) events_->on_cancel();
  overlays_->destroy();
  pointer_->destroy();
  create_virtual_pointer();
  create_overlays();
}

std::optional<std::string> WaylandDisplay::probe_focused_output() {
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

void WaylandDisplay::create_virtual_pointer() { pointer_->create(keyboard_->seat()); }

void WaylandDisplay::release_orphaned_buttons() { pointer_->release_orphaned_buttons(); }

void WaylandDisplay::release_orphaned_modifiers() {
  if (!modifier_keyboard_->release_orphaned(keyboard_->seat())) return;
  // A roundtrip, so that the marker goes only once the release is surely in.
  if (wl_display_roundtrip(display_.get()) >= 0) modifier_keyboard_->release_sent();
}

void WaylandDisplay::create_overlays() { overlays_->create(); }

std::expected<void, EventLoopError> WaylandDisplay::register_source(EventLoop& loop) {
  loop_ = &loop;
  return source_->register_with(loop);
}

// ----- DisplayBackend ----------------------------------------------------------------------

Status WaylandDisplay::capture_keyboard(const std::string& output, bool preserve_focus) {
  last_keyboard_output_ = output;
  // The grab comes over a connection of its own: the stand-in must be the seat's keyboard
  // before the compositor sees the grab.
  const bool standing_in =
      preserve_focus && modifier_keyboard_->stand_in_for_grab(keyboard_->seat());
  if (standing_in && !settle(display_.get())) {
    return std::unexpected(connection_error(display_.get()).text);
  }
  auto captured = keyboard_->capture(output, preserve_focus);
  // The compositor needs the stand-in only while it makes the grab. Plugged in any longer, it
  // would keep the seat's keyboard alive after the user's was unplugged, and the mode would
  // not end. A broken grab connection is the loop's to report.
  if (standing_in && (!captured || keyboard_->settle_grab())) end_stand_in();
  return captured;
}

void WaylandDisplay::end_stand_in() {
  if (modifier_keyboard_->end_stand_in() && wl_display_flush(display_.get()) >= 0) {
    modifier_keyboard_->release_sent();
  }
}

void WaylandDisplay::release_keyboard() {
  keyboard_->release();
  end_stand_in();
}

Status WaylandDisplay::park_overlays(const std::vector<std::string>& keep) {
  if (auto parked = overlays_->park(keep); !parked) return parked;
  if (!keep.empty()) return {};
  if (auto shrunk = capture_->shrink_pool(); !shrunk) return std::unexpected(shrunk.error());
  return {};
}

Status WaylandDisplay::keep_memory_when_idle(bool keep) {
  capture_->keep_memory(keep);
  return overlays_->keep_memory(keep);
}

Status WaylandDisplay::present(const std::string& output, std::span<const std::uint8_t> pixels,
                               std::uint32_t width, std::uint32_t height) {
  return overlays_->present(output, pixels, width, height);
}

std::expected<FrameTarget, std::string> WaylandDisplay::frame_target(const std::string& output,
                                                                     std::uint32_t width,
                                                                     std::uint32_t height) {
  return overlays_->frame_target(output, width, height);
}

bool WaylandDisplay::holds_target(const FrameTarget& target) const {
  return overlays_->holds_target(target);
}

Status WaylandDisplay::present_frame(FrameTarget target) {
  return overlays_->present_frame(std::move(target));
}

PointerStatus WaylandDisplay::warp_pointer(std::int64_t x, std::int64_t y) {
  auto warped = pointer_->warp(x, y, overlays_->outputs());
  if (warped) pointer_at_.emplace(static_cast<double>(x), static_cast<double>(y));
  return warped;
}

PointerStatus WaylandDisplay::click(PointerButton button) {
  keyboard_->pressing();
  return pointer_->click(button);
}

Status WaylandDisplay::set_modifiers(const KeyModifiers& modifiers) {
  auto set = modifier_keyboard_->set_modifiers(keyboard_->seat(), modifiers);
  if (!set) return set;
  if (modifiers.any()) {
    // Clicks through the compositor's cursor commands take another way in, which would reach
    // the compositor before requests still waiting on this connection.
    if (pointer_->through_cursor_commands() && !settle(display_.get())) {
      return std::unexpected(connection_error(display_.get()).text);
    }
    return set;
  }
  // Only what was written out counts as released; a full socket keeps the marker, and the next
  // release or start deals with it.
  if (wl_display_flush(display_.get()) >= 0) modifier_keyboard_->release_sent();
  return set;
}

PointerStatus WaylandDisplay::press(PointerButton button) {
  keyboard_->pressing();
  return pointer_->set_button(button, false);
}

PointerStatus WaylandDisplay::release(PointerButton button) {
  return pointer_->set_button(button, true);
}

std::expected<std::optional<std::string>, std::string> WaylandDisplay::focused_output() {
  auto focused = compositor_->focused_output();
  if (!focused) return std::unexpected(focused.error().message());
  return *focused;
}

Status WaylandDisplay::pointer_to_focused_window() {
  if (auto moved = compositor_->pointer_to_focused_window(seat_name_); !moved) {
    return std::unexpected(moved.error().message());
  }
  return {};
}

PointerStatus WaylandDisplay::scroll(ScrollDirection direction, double step) {
  return pointer_->scroll(direction, step);
}

PointerStatus WaylandDisplay::move_pointer(double dx, double dy) {
  auto moved = pointer_->move(dx, dy);
  // The compositor keeps the pointer inside the layout; a move past its edge leaves this a
  // little off, until the next warp.
  if (moved && pointer_at_) {
    pointer_at_->first += dx;
    pointer_at_->second += dy;
  }
  return moved;
}

std::expected<const OutputRecord*, std::string> WaylandDisplay::capture_target(
    const std::string& output) const {
  if (!capture_->available()) return std::unexpected(std::string("screen capture is unavailable"));
  const auto& outputs = overlays_->outputs();
  auto record = std::find_if(outputs.begin(), outputs.end(),
                             [&](const OutputRecord& r) { return r.name == output; });
  if (record == outputs.end()) {
    return std::unexpected(fmt::format("output {} disappeared before capture", output));
  }
  return &*record;
}

Status WaylandDisplay::request_capture(const std::string& output, std::uint64_t serial,
                                       CaptureUse use) {
  auto record = capture_target(output);
  if (!record) return std::unexpected(record.error());
  const auto width = static_cast<std::uint32_t>((*record)->width);
  const auto height = static_cast<std::uint32_t>((*record)->height);
  // The capture must show the desktop, not the grid drawn over it. A parked overlay (one clear
  // pixel, as between modes and when hints start) hides nothing: clearing it would commit a clear
  // frame the size of the output, which the compositor composites before it can serve the
  // capture, and which changes the overlay under a mode that is about to show itself.
  const OverlaySurface* overlay = overlays_->find(output, true);
  const bool parked =
      overlay != nullptr && overlay->shown_width() == 1 && overlay->shown_height() == 1;
  if (!parked) {
    if (auto cleared = present(output, {}, width, height); !cleared) return cleared;
  }
  capture_->request(overlays_->output_object(output), output, width, height, serial,
                    overlays_->output_transform(output), use);
  return {};
}

void WaylandDisplay::cancel_captures() { capture_->cancel(); }

Status WaylandDisplay::watch_screen(const std::string& output, std::uint64_t serial,
                                    std::uint64_t probe) {
  auto record = capture_target(output);
  if (!record) return std::unexpected(record.error());
  // Anything the overlay showed would be in the copies; while idle it is parked.
  const OverlaySurface* overlay = overlays_->find(output, true);
  if (overlay != nullptr && (overlay->shown_width() != 1 || overlay->shown_height() != 1)) {
    return std::unexpected(fmt::format("the overlay on {} is shown", output));
  }
  capture_->watch(overlays_->output_object(output), output,
                  static_cast<std::uint32_t>((*record)->width),
                  static_cast<std::uint32_t>((*record)->height), serial, probe,
                  overlays_->output_transform(output));
  return {};
}

Status WaylandDisplay::probe_screen(const std::string& output, std::uint64_t probe) {
  auto record = capture_target(output);
  if (!record) return std::unexpected(record.error());
  capture_->probe(overlays_->output_object(output), output, probe,
                  overlays_->output_transform(output));
  return {};
}

void WaylandDisplay::end_watch() { capture_->end_watch(); }

Status WaylandDisplay::catch_up() {
  // The sync's answer comes after everything the compositor sent before it; the roundtrip
  // reads all of it, and what belongs to the main queue is handled here.
  if (auto synced = source_->roundtrip(); !synced) return synced;
  if (wl_display_dispatch_pending(display_.get()) < 0) {
    return std::unexpected(connection_error(display_.get()).text);
  }
  return {};
}

Status WaylandDisplay::roundtrip() { return source_->roundtrip(); }

Status WaylandDisplay::schedule_timer(TimerKind kind, std::uint64_t token,
                                      std::chrono::nanoseconds delay) {
  auto timer = loop_->add_timer(delay, [this, kind, token]() -> EventLoop::Result {
    if (events_) events_->on_timer(kind, token);
    return {};
  });
  if (!timer) return std::unexpected(timer.error().message());
  return {};
}

}  // namespace tarvik

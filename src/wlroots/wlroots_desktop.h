// WlrootsDesktop: a desktop of the wlroots protocols (layer-shell overlays, keyboard capture with
// the input-method grab, screencopy, the virtual keyboard), which Sway, phoc, Mir and KWin all
// speak. It owns the connection, the globals, the seat and output tracking, and the capability
// objects, which it wires together and hands out as the Desktop; on every output change it
// builds the overlays and the pointer device anew. What differs between compositors comes in
// from the adapter: the compositor control (none: the protocol-only one, wlroots_control.h), the
// pointer devices to try, and a window source. run_daemon drives its start-up steps in order.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "desktop/compositor_control.h"
#include "desktop/desktop.h"
#include "ipc/event_loop.h"
#include "wayland/connection.h"
#include "wayland/control_commands.h"
#include "wayland/daemon_error.h"
#include "wayland/globals.h"
#include "wayland/loop_timers.h"
#include "wayland/outputs.h"
#include "wayland/pointer_device.h"
#include "wayland/seats.h"
#include "wayland/wayland_source.h"
#include "wlroots/desktop_pointer.h"
#include "wlroots/focus_probe.h"
#include "wlroots/keyboard_capture.h"
#include "wlroots/overlay_set.h"
#include "wlroots/screen_capture.h"
#include "wlroots/virtual_keyboard.h"

struct wl_compositor;
struct wl_registry;
struct wl_shm;
struct zwlr_layer_shell_v1;

namespace tarvik {

class WlrootsDesktop final : public Desktop {
 public:
  // What an adapter brings to the desktop.
  struct Adapter {
    // The compositor's own control; none runs the protocol-only wlroots control, for which a
    // pointer device is required.
    std::unique_ptr<CompositorControl> control;
    // Tried in order; the first the compositor offers moves the pointer.
    std::span<const BindPointerDevice> pointer_devices;
    // Where the windows are, if the compositor tells.
    std::unique_ptr<desktop::WindowSource> windows = nullptr;
  };

  // Start-up steps 3 to 7: connect, collect the globals, bind the required and optional ones.
  static std::expected<std::unique_ptr<WlrootsDesktop>, DaemonError> connect(
      std::optional<std::string> seat, Adapter adapter);
  ~WlrootsDesktop() override;
  WlrootsDesktop(const WlrootsDesktop&) = delete;
  WlrootsDesktop& operator=(const WlrootsDesktop&) = delete;

  // Step 8: the overlay pool, then the capture pool.
  std::expected<void, DaemonError> create_pools();
  // Steps 10 and 11: seat and output tracking on the main queue; timers go into `loop`.
  void start_tracking(EventLoop& loop);
  // Steps 13 and 18: roundtrips that dispatch what arrives (the tracking learns its objects).
  std::expected<void, DaemonError> dispatch_roundtrip();
  // Step 14.
  std::expected<void, DaemonError> choose_seat();
  // Step 15 (and every output change): true when the list changed.
  std::expected<bool, DaemonError> reconcile_outputs();
  // Step 16 and every rebuild.
  void create_virtual_pointer();
  // Start-up only: see SeatPointer::release_orphaned_buttons.
  void release_orphaned_buttons();
  // Start-up only: see VirtualKeyboard::release_orphaned.
  void release_orphaned_modifiers();
  // Step 17 and every rebuild.
  void create_overlays();
  // Step 20: the Wayland source of the main queue.
  std::expected<void, EventLoopError> register_source(EventLoop& loop);

  wl_display* display() const { return display_.get(); }

  // Desktop: the pieces, handed out.
  void set_events(DesktopEvents* events) override { events_ = events; }
  OverlaySet& overlays() override { return *overlays_; }
  KeyboardCapture& keyboard() override { return *keyboard_; }
  DesktopPointer& pointer() override { return *pointer_; }
  ControlCommands& commands() override { return *commands_; }
  LoopTimers& timers() override { return *timers_; }
  WaylandSource& connection() override { return *source_; }
  desktop::ScreenCapture* screen_capture() override {
    return capture_->available() ? capture_.get() : nullptr;
  }
  desktop::WindowSource* windows() override { return windows_.get(); }

  const std::string& seat_name() const { return seat_name_; }
  // Whether a pointer device, not the cursor commands, moves the pointer.
  bool pointer_device_ready() const { return !pointer_->seat_pointer().through_cursor_commands(); }

  // Sizes of the pools (for tests of the idle footprint).
  std::size_t overlay_pool_length() const { return overlays_->pool_length(); }
  std::size_t parking_pool_length() const { return overlays_->parking_pool_length(); }
  std::size_t capture_pool_length() const { return capture_->pool_length(); }

 private:
  WlrootsDesktop(DisplayHandle display, std::string seat_name,
                 std::unique_ptr<CompositorControl> compositor,
                 std::unique_ptr<desktop::WindowSource> windows);

  // Every output change that altered the list, and an overlay closed on a live output: the
  // mode ends, and the overlays and the virtual pointer are made anew.
  void output_changed(const char* reason);
  void rebuild_output_surfaces();
  // The focused output as the probe surface finds it (the wlroots control's source).
  std::optional<std::string> probe_focused_output();

  // Declared first, destroyed last: every proxy below belongs to this connection.
  DisplayHandle display_;
  std::string seat_name_;
  std::unique_ptr<CompositorControl> compositor_;
  std::unique_ptr<desktop::WindowSource> windows_;
  DesktopEvents* events_ = nullptr;

  wl_registry* registry_ = nullptr;
  std::unique_ptr<GlobalList> globals_;
  wl_compositor* wl_compositor_ = nullptr;
  zwlr_layer_shell_v1* layer_shell_ = nullptr;
  FractionalScaling fractional_;  // both globals, or neither
  wl_shm* shm_ = nullptr;

  std::unique_ptr<SeatTracker> seats_;
  std::unique_ptr<OutputTracker> output_tracker_;

  std::unique_ptr<OverlaySet> overlays_;
  std::unique_ptr<VirtualKeyboard> modifier_keyboard_;
  std::unique_ptr<KeyboardCapture> keyboard_;
  std::unique_ptr<DesktopPointer> pointer_;
  std::unique_ptr<ScreenCapture> capture_;
  std::unique_ptr<ControlCommands> commands_;
  std::unique_ptr<LoopTimers> timers_;
  std::unique_ptr<WaylandSource> source_;
  std::unique_ptr<FocusProbe> focus_probe_;  // only with the wlroots control
};

}  // namespace tarvik

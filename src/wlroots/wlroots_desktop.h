// WaylandDisplay: the display backend on a real compositor. It owns the connection, the
// globals, the seat and output tracking, and the parts that do the work, which it wires
// together and to the controller:
// - OverlaySet (overlay_set.h): outputs, their overlays, the frames shown on them, parking;
// - KeyboardCapture (keyboard_capture.h): the seat keyboard, overlay keyboard focus with the
//   shortcut inhibitor, and the input-method grab;
// - PointerOutput (pointer_output.h): the virtual pointer or the cursor commands;
// - ScreenCapture (screen_capture.h): screencopy frames for the lens and their pool;
// - WaylandSource (wayland_source.h): the connection in the event loop.
// The controller drives it through DisplayBackend; run_daemon drives its start-up steps in
// order.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "desktop/compositor_control.h"
#include "desktop/desktop.h"
#include "ipc/event_loop.h"
#include "wayland/connection.h"
#include "wayland/daemon_error.h"
#include "wlroots/focus_probe.h"
#include "wayland/globals.h"
#include "wlroots/keyboard_capture.h"
#include "wayland/outputs.h"
#include "wlroots/overlay_set.h"
#include "wlroots/seat_pointer.h"
#include "wlroots/virtual_keyboard.h"
#include "wlroots/screen_capture.h"
#include "wayland/seats.h"
#include "wayland/shm_pool.h"
#include "wayland/wayland_source.h"

struct wl_compositor;
struct wl_registry;
struct wl_shm;
struct zwlr_layer_shell_v1;

namespace tarvik {

class WaylandDisplay final : public Desktop,
                             public desktop::Overlays,
                             public desktop::KeyboardCapture,
                             public desktop::PointerOutput,
                             public desktop::ScreenCapture,
                             public desktop::CompositorCommands,
                             public desktop::Timers,
                             public desktop::Connection {
 public:
  // Start-up steps 3 to 7: connect, collect the globals, bind the required and optional ones.
  // Without a compositor control the display runs the protocol-only wlroots control
  // (wlroots_control.h), for which the virtual pointer is a required global.
  static std::expected<std::unique_ptr<WaylandDisplay>, DaemonError> connect(
      std::optional<std::string> seat, std::unique_ptr<CompositorControl> compositor,
      std::span<const BindPointerDevice> pointer_devices);
  ~WaylandDisplay() override;
  WaylandDisplay(const WaylandDisplay&) = delete;
  WaylandDisplay& operator=(const WaylandDisplay&) = delete;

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
  // Start-up only: see PointerOutput::release_orphaned_buttons.
  void release_orphaned_buttons();
  // Start-up only: see VirtualKeyboard::release_orphaned.
  void release_orphaned_modifiers();
  // Step 17 and every rebuild.
  void create_overlays();
  // Step 20: the Wayland source of the main queue.
  std::expected<void, EventLoopError> register_source(EventLoop& loop);

  wl_display* display() const { return display_.get(); }

  // Desktop: every capability is this display's own.
  void set_events(DesktopEvents* events) override { events_ = events; }
  desktop::Overlays& overlays() override { return *this; }
  desktop::KeyboardCapture& keyboard() override { return *this; }
  desktop::PointerOutput& pointer() override { return *this; }
  desktop::CompositorCommands& commands() override { return *this; }
  desktop::Timers& timers() override { return *this; }
  desktop::Connection& connection() override { return *this; }
  desktop::ScreenCapture* screen_capture() override {
    return capture_->available() ? this : nullptr;
  }

  const std::vector<OutputRecord>& outputs() const override { return overlays_->outputs(); }
  const std::vector<Overlay>& overlay_states() const override { return overlays_->view(); }
  const std::string& seat_name() const { return seat_name_; }
  bool shortcut_inhibition_available() const override { return keyboard_->inhibition_available(); }
  bool screen_capture_available() const { return capture_->available(); }
  // Whether a pointer device, not the cursor commands, moves the pointer.
  bool pointer_device_ready() const { return !pointer_->through_cursor_commands(); }
  std::expected<std::optional<std::string>, std::string> focused_output() override;
  Status pointer_to_focused_window() override;
  bool keyboard_capture_active() const override { return keyboard_->active(); }
  std::uint64_t input_generation() const override { return keyboard_->input_generation(); }
  void increment_input_generation() override { keyboard_->increment_input_generation(); }

  Status capture_keyboard(const std::string& output, bool preserve_focus) override;
  void release_keyboard() override;
  Status park_overlays(const std::vector<std::string>& keep) override;
  bool frames_held() const override { return overlays_->frames_held(); }
  Status keep_memory_when_idle(bool keep) override;
  Status present(const std::string& output, std::span<const std::uint8_t> pixels,
                 std::uint32_t width, std::uint32_t height) override;
  // A fresh buffer of the overlay pool to draw into, shown by present_frame.
  std::expected<FrameTarget, std::string> frame_target(const std::string& output,
                                                       std::uint32_t width,
                                                       std::uint32_t height) override;
  bool holds_target(const FrameTarget& target) const override;
  Status present_frame(FrameTarget target) override;
  PointerStatus warp_pointer(std::int64_t x, std::int64_t y) override;
  PointerStatus click(PointerButton button) override;
  PointerStatus press(PointerButton button) override;
  PointerStatus release(PointerButton button) override;
  PointerStatus scroll(ScrollDirection direction, double step) override;
  PointerStatus move_pointer(double dx, double dy) override;
  std::optional<std::pair<double, double>> pointer_position() const override {
    return pointer_at_;
  }
  Status set_modifiers(const KeyModifiers& modifiers) override;
  Status request_capture(const std::string& output, std::uint64_t serial,
                         CaptureUse use) override;
  void cancel_captures() override;
  Status watch_screen(const std::string& output, std::uint64_t serial,
                      std::uint64_t probe) override;
  Status probe_screen(const std::string& output, std::uint64_t probe) override;
  void end_watch() override;
  Status catch_up() override;
  void give_back_capture(std::vector<std::uint8_t> pixels) override {
    capture_->give_back(std::move(pixels));
  }
  Status roundtrip() override;
  Status schedule_timer(TimerKind kind, std::uint64_t token,
                        std::chrono::nanoseconds delay) override;

  // Sizes of the pools (for tests of the idle footprint).
  std::size_t overlay_pool_length() const { return overlays_->pool_length(); }
  std::size_t parking_pool_length() const { return overlays_->parking_pool_length(); }
  std::size_t capture_pool_length() const { return capture_->pool_length(); }

 private:
  // Unplugs the modifier keyboard where it stood in for a grab's start.
  void end_stand_in();
  // The output a capture or watch is asked for, while screen capture is offered.
  std::expected<const OutputRecord*, std::string> capture_target(const std::string& output) const;
  WaylandDisplay(DisplayHandle display, std::string seat_name,
                 std::unique_ptr<CompositorControl> compositor);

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
  DesktopEvents* events_ = nullptr;
  EventLoop* loop_ = nullptr;

  wl_registry* registry_ = nullptr;
  std::unique_ptr<GlobalList> globals_;
  wl_compositor* wl_compositor_ = nullptr;
  zwlr_layer_shell_v1* layer_shell_ = nullptr;
  FractionalScaling fractional_;  // both globals, or neither
  wl_shm* shm_ = nullptr;

  std::unique_ptr<SeatTracker> seats_;
  std::unique_ptr<OutputTracker> output_tracker_;

  std::unique_ptr<OverlaySet> overlays_;
  std::unique_ptr<::tarvik::KeyboardCapture> keyboard_;
  std::unique_ptr<SeatPointer> pointer_;
  std::unique_ptr<VirtualKeyboard> modifier_keyboard_;
  std::unique_ptr<::tarvik::ScreenCapture> capture_;
  std::unique_ptr<WaylandSource> source_;
  std::unique_ptr<FocusProbe> focus_probe_;  // only with the wlroots control
  // The output the keyboard was last captured on: the wlroots control's fallback focus.
  std::optional<std::string> last_keyboard_output_;
  std::optional<std::pair<double, double>> pointer_at_;
};

}  // namespace tarvik

// The controller's view of the desktop: one display backend that owns outputs, overlays,
// keyboard capture, pointer output, screen capture, timers and the compositor control
// (app/compositor_control.h).
// WaylandDisplay implements it for a real compositor; tests use a recording fake.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/compositor_control.h"
#include "cli/command.h"
#include "mode/key_modifiers.h"
#include "mode/rect.h"
#include "render/held_capture.h"

namespace tarvik {

// A usable output: layout position and logical size (width and height always positive), and
// its integer scale (wl_output.scale), so that a scale change counts as a layout change.
struct OutputRecord {
  std::string name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t scale = 1;
  bool operator==(const OutputRecord&) const = default;
};

// One overlay per output, in output-list order; only configured overlays can draw or take keys.
// Its size is logical; frames for it are drawn at `scale` device pixels per logical pixel (the
// buffer scale, or the compositor's preferred fractional scale), so a frame's buffer has
// round(width * scale) x round(height * scale) pixels.
struct Overlay {
  std::string name;
  bool configured = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1.0;
  bool operator==(const Overlay&) const = default;
};

struct KeyEvent {
  std::string name;        // the key's name as key_name gives it
  std::uint32_t code = 0;  // evdev key code; identifies a held key from press to release
  bool released = false;
  bool repeat = false;
  // On a non-Latin layout, the key's name in the keymap's first Latin layout (latin_key_name),
  // tried when `name` means nothing in the mode; empty otherwise.
  std::string latin_name;
  // Shift, Control and Alt as held for this key, and, when any is, the key's name without them.
  KeyModifiers modifiers{};
  std::string plain_name{};
  bool operator==(const KeyEvent&) const = default;
};

enum class TimerKind : std::uint8_t {
  MotionTick = 0,
  LensAnimationFrame = 1,
  KeyboardFocusCheck = 2,
  CaptureTimeout = 3,
  ReadyGrids = 4,
  DragStep = 5,
  ScreenWatch = 6,
};

struct PointerError {
  enum class Kind { MissingOutput, Backend };
  Kind kind = Kind::Backend;
  std::string text;  // the output name for MissingOutput, the inner error's text for Backend

  // "output {} disappeared" for MissingOutput; the inner text for Backend.
  std::string message() const;
};

// Why clicks with modifiers fail where the compositor has no virtual keyboard.
inline constexpr std::string_view kNoVirtualKeyboard =
    "the compositor offers no virtual keyboard (zwp_virtual_keyboard_v1); clicks with modifiers "
    "are unavailable";

// An operation that succeeds with nothing or fails with a displayable text.
using Status = std::expected<void, std::string>;
using PointerStatus = std::expected<void, PointerError>;

// What the backend delivers to the controller, always on the event-loop thread.
class BackendEvents {
 public:
  virtual ~BackendEvents() = default;
  // A key event that passed the capture and input-generation gates.
  virtual void on_key(const KeyEvent& event) = 0;
  // A requested capture finished (image) or failed (error text). Abandoned captures never arrive.
  virtual void on_capture(const std::string& output, std::uint64_t serial,
                          std::expected<HeldCapture, std::string> result) = 0;
  // An overlay was configured and must be drawn again.
  virtual void on_configured_redraw() = 0;
  // Output layout change, overlay closed, seat or keyboard lost, grab lost.
  virtual void on_cancel() = 0;
  // A timer scheduled with schedule_timer fired.
  virtual void on_timer(TimerKind kind, std::uint64_t token) = 0;
  // The keyboard overlay gained or lost keyboard focus.
  virtual void on_keyboard_focus(bool focused) = 0;
  // The compositor stopped honouring the shortcut inhibitor.
  virtual void on_inhibitor_inactive() = 0;
};

// Writable memory for one output's next frame (DisplayBackend::frame_target): width * height * 4
// bytes, B, G, R, A premultiplied, rows of width * 4 bytes, to be written whole and handed back
// to present_frame. Valid until then and no longer than the next frame_target or parking: the
// backend may move its memory to make room for another buffer.
struct FrameTarget {
  std::string output;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<std::uint8_t> pixels;
  // Memory of backends without buffers of their own (the default frame_target).
  std::unique_ptr<std::uint8_t[]> owned;
  // The frame the memory still holds: the tag it was presented with, 0 when unknown (fresh
  // memory). Drawing may then write only where the new frame differs from that one.
  std::uint64_t holds = 0;
  // The backend's own number for the memory it handed out (0: memory of the target's own).
  std::uint64_t serial = 0;
  // Set before present_frame: the new frame's tag (0: none), and the rectangles of the buffer
  // where it differs from frame `damage_since` (absent: all of it). The backend damages all of
  // it unless the overlay shows that frame.
  std::uint64_t tag = 0;
  std::optional<std::vector<Rect>> damage;
  std::uint64_t damage_since = 0;
};

class DisplayBackend {
 public:
  virtual ~DisplayBackend() = default;

  // Where events go; set once by the controller that owns this backend.
  virtual void set_events(BackendEvents* events) = 0;

  // State the controller reads.
  virtual const std::vector<OutputRecord>& outputs() const = 0;
  virtual const std::vector<Overlay>& overlays() const = 0;
  virtual const std::string& seat_name() const = 0;
  virtual bool shortcut_inhibition_available() const = 0;
  virtual bool screen_capture_available() const = 0;
  virtual bool virtual_pointer_available() const = 0;
  virtual CompositorControl& compositor() = 0;
  virtual bool keyboard_capture_active() const = 0;
  virtual std::uint64_t input_generation() const = 0;
  virtual void increment_input_generation() = 0;

  // Operations.
  virtual Status capture_keyboard(const std::string& output, bool preserve_focus) = 0;
  virtual void release_keyboard() = 0;
  // Parks every overlay but those named in `keep` (1 x 1, transparent, no keyboard); those go
  // on showing their frames. An overlay already parked is left as it is.
  virtual Status park_overlays(const std::vector<std::string>& keep) = 0;
  // Whether the memory frames and captures are drawn into stays ready while no mode is active
  // (true, the default), or is given back whenever a mode ends. Backends that keep no such
  // memory have nothing to do.
  virtual Status keep_memory_when_idle(bool keep) {
    static_cast<void>(keep);
    return {};
  }
  // Whether the compositor still holds frames shown earlier, so that drawing another now would
  // take memory beyond what is kept ready. Backends without such memory never do.
  virtual bool frames_held() const { return false; }
  // Pixels are B, G, R, A premultiplied, width * height * 4 bytes; an empty span draws nothing.
  virtual Status present(const std::string& output, std::span<const std::uint8_t> pixels,
                         std::uint32_t width, std::uint32_t height) = 0;
  // Memory to draw the next frame of `output` into, so that it need not be copied there. By
  // default a frame of its own, which present_frame passes to present.
  virtual std::expected<FrameTarget, std::string> frame_target(const std::string& output,
                                                               std::uint32_t width,
                                                               std::uint32_t height) {
    const std::size_t bytes = std::size_t{width} * height * 4;
    FrameTarget target;
    target.output = output;
    target.width = width;
    target.height = height;
    target.owned.reset(new (std::nothrow) std::uint8_t[bytes]);
    if (!target.owned) return std::unexpected(std::string("cannot allocate a frame"));
    target.pixels = {target.owned.get(), bytes};
    return target;
  }
  // Whether `target`, handed out by frame_target and not presented, may still be drawn into:
  // a later target of its output, or overlays built anew, take its memory back.
  virtual bool holds_target(const FrameTarget& target) const {
    static_cast<void>(target);
    return true;
  }
  // Shows a frame drawn into the memory of frame_target, exactly as present would.
  virtual Status present_frame(FrameTarget target) {
    return present(target.output, target.pixels, target.width, target.height);
  }
  // Puts the pointer at (x, y) of the output layout, exactly on that logical pixel.
  virtual PointerStatus warp_pointer(std::int64_t x, std::int64_t y) = 0;
  virtual PointerStatus click(PointerButton button) = 0;
  virtual PointerStatus set_button(PointerButton button, bool release) = 0;
  virtual PointerStatus scroll(ScrollDirection direction, double step) = 0;
  virtual PointerStatus move_pointer(double dx, double dy) = 0;
  // Where the daemon last put the pointer in the layout, by its own warps and moves; nothing
  // before the first. Another device may have moved it since.
  virtual std::optional<std::pair<double, double>> pointer_position() const {
    return std::nullopt;
  }
  // Holds exactly `modifiers` for the application with the keyboard focus (none lets them go).
  virtual Status set_modifiers(const KeyModifiers& modifiers) {
    static_cast<void>(modifiers);
    return std::unexpected(std::string(kNoVirtualKeyboard));
  }
  // A capture of `output`, delivered through BackendEvents::on_capture with `serial`, made into
  // the image its use needs (see HeldCapture).
  virtual Status request_capture(const std::string& output, std::uint64_t serial,
                                 CaptureUse use) = 0;
  // A capture's pixels that are done with, for a later capture to reuse; backends that keep no
  // capture memory let them go.
  virtual void give_back_capture(std::vector<std::uint8_t> pixels) {
    static_cast<void>(pixels);
  }
  virtual void cancel_captures() = 0;
  // Watches what `output` shows, for an image kept ready while idle. With the first frame that
  // changes anything on the output since the last watch's copy (at once when it was never
  // watched), its capture as a search uses it arrives through BackendEvents::on_capture with
  // `serial`, and the watch is over. A one-pixel capture arrives with `probe` once the
  // compositor has drawn a frame that looked at the watch: after the probe, a watch that has not
  // reported means the output shows what its last copy showed. Asked for while the output's
  // overlay is parked. A watch ends with end_watch (cancel_captures leaves it) or its output;
  // on failure, `serial` arrives with the error.
  virtual Status watch_screen(const std::string& output, std::uint64_t serial,
                              std::uint64_t probe) {
    static_cast<void>(output);
    static_cast<void>(serial);
    static_cast<void>(probe);
    return std::unexpected(std::string("watching the screen is unavailable"));
  }
  // Another probe of the watch on `output` (see watch_screen), arriving with `probe`.
  virtual Status probe_screen(const std::string& output, std::uint64_t probe) {
    static_cast<void>(output);
    static_cast<void>(probe);
    return std::unexpected(std::string("watching the screen is unavailable"));
  }
  virtual void end_watch() {}
  virtual Status roundtrip() = 0;
  // Reads what the compositor has sent by now and hands it on through BackendEvents, as the
  // loop would have before going on: a watch's report already sent is not left unread behind a
  // request. Backends without a compositor connection have nothing to read.
  virtual Status catch_up() { return {}; }
  virtual Status schedule_timer(TimerKind kind, std::uint64_t token,
                                std::chrono::nanoseconds delay) = 0;
};

}  // namespace tarvik

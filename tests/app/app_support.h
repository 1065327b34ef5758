// Test doubles for the controller: a display backend and a compositor control that record every
// call in order (as short readable lines) and fail on request, a clock the test moves by hand,
// and a harness that builds an App around them.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "desktop/compositor_control.h"
#include "desktop/desktop.h"
#include "desktop/hint_source.h"
#include "config/config.h"

namespace tarvik::testing {

// Calls of the backend and of its compositor control, in one shared order.
struct CallLog {
  std::vector<std::string> lines;
  void add(std::string line) { lines.push_back(std::move(line)); }
  // Lines recorded since the last take().
  std::vector<std::string> take();
  std::size_t taken = 0;
};

struct ScheduledTimer {
  TimerKind kind = TimerKind::MotionTick;
  std::uint64_t token = 0;
  std::chrono::nanoseconds delay{0};
};

class FakeCompositor final : public CompositorControl {
 public:
  explicit FakeCompositor(CallLog& log) : log_(log) {}

  std::expected<std::optional<std::string>, ControlError> focused_output() override;
  ControlStatus cursor_set(const std::string& seat, std::int64_t x, std::int64_t y) override;
  ControlStatus pointer_to_focused_window(const std::string& seat) override;
  ControlStatus cursor_move(const std::string& seat, double dx, double dy) override;
  ControlStatus cursor_button(const std::string& seat, PointerButton button,
                              bool release) override;
  ControlStatus cursor_click(const std::string& seat, PointerButton button) override;
  ControlStatus cursor_scroll(const std::string& seat, ScrollDirection direction,
                              double step) override;

  // What focused_output answers; failures as the compositor's control words them.
  std::expected<std::optional<std::string>, ControlError> focused = std::optional<std::string>{};
  // Operation name -> the error it fails with.
  std::map<std::string, ControlError> failures;

 private:
  ControlStatus result(const std::string& operation);
  CallLog& log_;
};

class RecordingBackend final : public Desktop,
                               public desktop::Overlays,
                               public desktop::KeyboardCapture,
                               public desktop::PointerOutput,
                               public desktop::ScreenCapture,
                               public desktop::CompositorCommands,
                               public desktop::Timers,
                               public desktop::Connection {
 public:
  RecordingBackend();

  void set_events(DesktopEvents* events) override { events_ = events; }
  desktop::Overlays& overlays() override { return *this; }
  desktop::KeyboardCapture& keyboard() override { return *this; }
  desktop::PointerOutput& pointer() override { return *this; }
  desktop::CompositorCommands& commands() override { return *this; }
  desktop::Timers& timers() override { return *this; }
  desktop::Connection& connection() override { return *this; }
  // Only while `capture_available`.
  desktop::ScreenCapture* screen_capture() override {
    return capture_available ? this : nullptr;
  }

  const std::vector<OutputRecord>& outputs() const override { return output_list; }
  const std::vector<Overlay>& overlay_states() const override { return overlay_list; }
  bool shortcut_inhibition_available() const override { return inhibition; }
  // Through the fake compositor, which logs them.
  std::expected<std::optional<std::string>, std::string> focused_output() override;
  Status pointer_to_focused_window() override;
  bool keyboard_capture_active() const override { return capture_active; }
  std::uint64_t input_generation() const override { return generation; }
  void increment_input_generation() override;

  Status capture_keyboard(const std::string& output, bool preserve_focus) override;
  void release_keyboard() override;
  // Logged as "park_overlays", or "park_overlays except A B" when some overlays keep theirs.
  Status park_overlays(const std::vector<std::string>& keep) override;
  Status keep_memory_when_idle(bool keep) override;
  bool frames_held() const override { return held; }
  Status present(const std::string& output, std::span<const std::uint8_t> pixels,
                 std::uint32_t width, std::uint32_t height) override;
  // Counted in `targets` (not logged), then a frame of its own, filled with a pattern no frame
  // draws, so that a frame drawn only in part over memory it wrongly took for clear shows it.
  std::expected<FrameTarget, std::string> frame_target(const std::string& output,
                                                       std::uint32_t width,
                                                       std::uint32_t height) override;
  // Only the output's latest target, as a display whose next target takes the memory back.
  bool holds_target(const FrameTarget& target) const override;
  PointerStatus warp_pointer(std::int64_t x, std::int64_t y) override;
  PointerStatus click(PointerButton button) override;
  // Logged as "set_button left press" and "set_button left release".
  PointerStatus press(PointerButton button) override;
  PointerStatus release(PointerButton button) override;
  PointerStatus scroll(ScrollDirection direction, double step) override;
  PointerStatus move_pointer(double dx, double dy) override;
  // Where the test says the daemon last put the pointer.
  std::optional<std::pair<double, double>> pointer_at;
  std::optional<std::pair<double, double>> pointer_position() const override {
    return pointer_at;
  }
  // Logged as "set_modifiers shift control alt" with the held ones, "set_modifiers none".
  // Without `virtual_keyboard` it fails as a backend without one does.
  Status set_modifiers(const KeyModifiers& modifiers) override;
  Status request_capture(const std::string& output, std::uint64_t serial, CaptureUse use) override;
  void cancel_captures() override;
  Status watch_screen(const std::string& output, std::uint64_t serial,
                      std::uint64_t probe) override;
  Status probe_screen(const std::string& output, std::uint64_t probe) override;
  void end_watch() override;
  // Logged as "catch_up"; runs `caught_up` (what the compositor had sent meanwhile), once.
  Status catch_up() override;
  std::function<void()> caught_up;
  Status roundtrip() override;
  Status schedule_timer(TimerKind kind, std::uint64_t token,
                        std::chrono::nanoseconds delay) override;

  // Outputs and overlays as the backend would have them; every overlay configured.
  void set_outputs(std::vector<OutputRecord> outputs);

  DesktopEvents* events() const { return events_; }
  FakeCompositor& fake_compositor() { return compositor_; }

  CallLog log;
  std::vector<OutputRecord> output_list;
  std::vector<Overlay> overlay_list;
  std::string seat = "seat0";
  bool inhibition = true;
  bool capture_available = false;
  bool virtual_pointer = true;
  bool virtual_keyboard = true;
  bool capture_active = false;
  std::uint64_t generation = 0;
  // The memory setting last passed (not logged: it comes with creation and reloads).
  std::optional<bool> keep_memory;
  // Operation name -> the error text it fails with; pointer operations fail as Backend.
  std::map<std::string, std::string> failures;
  // Every timer asked for, oldest first; fire() takes them out.
  std::deque<ScheduledTimer> scheduled;
  // Relative moves, for arithmetic on the distances.
  std::vector<std::pair<double, double>> moves;
  // The last frame's bytes per output.
  std::map<std::string, std::vector<std::uint8_t>> frames;
  // Frame targets handed out per output: each is a frame drawn.
  std::map<std::string, int> targets;
  // The memory of each output's latest target.
  std::map<std::string, const std::uint8_t*> latest_target;
  // What frames_held answers.
  bool held = false;

 private:
  Status result(const std::string& operation);
  PointerStatus set_button(PointerButton button, bool release);
  DesktopEvents* events_ = nullptr;
  FakeCompositor compositor_;
};

// What a FakeHintSource was asked, shared with the test after the App owns the source.
struct HintSourceRecord {
  std::vector<HintQuery> queries;
  int cancels = 0;
  std::vector<HintSourceSettings> prepared;  // each prepare's settings
  // The callback of the running query; cleared by cancel, as the real source forgets it.
  HintSource::Done running;
  // Every callback ever handed over, for replies that arrive when they should not.
  std::vector<HintSource::Done> all;

  // Delivers `result` to the running query, as the event loop would; false when none runs.
  bool reply(HintResult result);
};

class FakeHintSource final : public HintSource {
 public:
  explicit FakeHintSource(std::shared_ptr<HintSourceRecord> record) : record_(std::move(record)) {}
  void start(const HintQuery& query, Done done) override;
  void cancel() override;
  void prepare(const HintSourceSettings& settings) override {
    record_->prepared.push_back(settings);
  }

 private:
  std::shared_ptr<HintSourceRecord> record_;
};

class FakeClock {
 public:
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
  void advance(std::chrono::nanoseconds by) { now += by; }
  MonotonicClock function() {
    return [this] { return now; };
  }
};

// An App around a RecordingBackend; the backend stays reachable through `backend`.
struct Harness {
  RecordingBackend* backend = nullptr;
  FakeClock clock;
  // Before the App: a client still waiting is answered when the App goes.
  std::vector<std::expected<std::string, std::string>> answers;
  std::unique_ptr<App> app;

  FakeCompositor& compositor() { return backend->fake_compositor(); }
  std::vector<std::string> calls() { return backend->log.take(); }

  // A client request as the daemon serves it: a failure cancels before it is answered.
  std::expected<std::string, std::string> request(const Command& command);
  // A request through start_command, as the daemon socket sends it; its answer, now or later,
  // is appended to `answers`.
  void start(const Command& command);

  // Key events as the keyboard delivers them.
  void press(const std::string& name, std::uint32_t code = 0);
  void repeat(const std::string& name, std::uint32_t code = 0);
  void release(const std::string& name, std::uint32_t code = 0);
  void type(const std::string& letters);

  // Fires the oldest pending timer of that kind; false when there is none.
  bool fire(TimerKind kind);
  std::optional<ScheduledTimer> pending(TimerKind kind) const;
};

// The logger on standard error at info level, for tests that read log lines there. Installed
// once per process; later calls change nothing.
void install_logger();

// One 1920 x 1080 output "DP-1" at the origin, focused, inhibition offered, no screen capture.
std::unique_ptr<RecordingBackend> standard_backend();

// Builds the App; the clock starts at 1000 s. Throws nothing: a failed create fails the test.
std::unique_ptr<Harness> make_harness(Config config = {},
                                      std::unique_ptr<RecordingBackend> backend = nullptr,
                                      std::optional<std::string> config_path = std::nullopt);

// The calls of one cancel from the backend's side, and of ending a mode: a cancel then parks
// every overlay, while the start of another mode parks only those it leaves undrawn.
// What ending a mode (and cancelling, which parks the overlays too) asks of the desktop. Only a
// desktop that offers screen capture is told to stop the captures in flight.
std::vector<std::string> end_mode_calls(bool screen_capture = false);
std::vector<std::string> cancel_calls(bool screen_capture = false);

// Joins calls for readable failure output.
std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts);

}  // namespace tarvik::testing

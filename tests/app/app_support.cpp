#include "app/app_support.h"

#include <utility>
#include <algorithm>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "cli/words.h"
#include "logging/logging.h"

namespace tarvik::testing {
namespace {

int kind_number(TimerKind kind) { return static_cast<int>(kind); }

}  // namespace

std::vector<std::string> CallLog::take() {
  std::vector<std::string> out(lines.begin() + static_cast<std::ptrdiff_t>(taken), lines.end());
  taken = lines.size();
  return out;
}

// ---- FakeCompositor --------------------------------------------------------------------------

ControlStatus FakeCompositor::result(const std::string& operation) {
  if (auto it = failures.find(operation); it != failures.end()) {
    return std::unexpected(ControlError{it->second.message()});
  }
  return {};
}

std::expected<std::optional<std::string>, ControlError> FakeCompositor::focused_output() {
  log_.add("focused_output");
  if (!focused) return std::unexpected(ControlError{focused.error().message()});
  return *focused;
}

ControlStatus FakeCompositor::cursor_set(const std::string& seat, std::int64_t x, std::int64_t y) {
  log_.add(fmt::format("cursor_set {} {} {}", seat, x, y));
  return result("cursor_set");
}

ControlStatus FakeCompositor::pointer_to_focused_window(const std::string& seat) {
  log_.add(fmt::format("pointer_to_focused_window {}", seat));
  return result("pointer_to_focused_window");
}

ControlStatus FakeCompositor::cursor_move(const std::string& seat, double dx, double dy) {
  log_.add(fmt::format("cursor_move {} {} {}", seat, dx, dy));
  return result("cursor_move");
}

ControlStatus FakeCompositor::cursor_button(const std::string& seat, PointerButton button,
                                         bool release) {
  log_.add(fmt::format("cursor_button {} {} {}", seat, word(button),
                       release ? "release" : "press"));
  return result("cursor_button");
}

ControlStatus FakeCompositor::cursor_click(const std::string& seat, PointerButton button) {
  log_.add(fmt::format("cursor_click {} {}", seat, word(button)));
  return result("cursor_click");
}

ControlStatus FakeCompositor::cursor_scroll(const std::string& seat, ScrollDirection direction,
                                         double step) {
  log_.add(fmt::format("cursor_scroll {} {} {}", seat, word(direction), step));
  return result("cursor_scroll");
}

// ---- RecordingBackend ------------------------------------------------------------------------

RecordingBackend::RecordingBackend() : compositor_(log) {}

Status RecordingBackend::result(const std::string& operation) {
  if (auto it = failures.find(operation); it != failures.end()) return std::unexpected(it->second);
  return {};
}

void RecordingBackend::increment_input_generation() {
  ++generation;
  log.add("increment_input_generation");
}

Status RecordingBackend::capture_keyboard(const std::string& output, bool preserve_focus) {
  log.add(fmt::format("capture_keyboard {} {}", output, preserve_focus));
  auto ok = result("capture_keyboard");
  if (ok) capture_active = true;
  return ok;
}

void RecordingBackend::release_keyboard() {
  capture_active = false;
  log.add("release_keyboard");
}

Status RecordingBackend::park_overlays(const std::vector<std::string>& keep) {
  std::string line = "park_overlays";
  if (!keep.empty()) line += " except";
  for (const std::string& name : keep) line += " " + name;
  log.add(line);
  return result("park_overlays");
}

Status RecordingBackend::keep_memory_when_idle(bool keep) {
  keep_memory = keep;
  return result("keep_memory_when_idle");
}

std::expected<FrameTarget, std::string> RecordingBackend::frame_target(const std::string& output,
                                                                       std::uint32_t width,
                                                                       std::uint32_t height) {
  ++targets[output];
  auto target = desktop::Overlays::frame_target(output, width, height);
  if (target) {
    std::fill(target->pixels.begin(), target->pixels.end(), std::uint8_t{0x5a});
    latest_target[output] = target->pixels.data();
  }
  return target;
}

bool RecordingBackend::holds_target(const FrameTarget& target) const {
  const auto latest = latest_target.find(target.output);
  return latest != latest_target.end() && latest->second == target.pixels.data();
}

Status RecordingBackend::present(const std::string& output, std::span<const std::uint8_t> pixels,
                                 std::uint32_t width, std::uint32_t height) {
  log.add(fmt::format("present {} {}x{}", output, width, height));
  if (pixels.size() != std::size_t{width} * height * 4) {
    ADD_FAILURE() << "frame for " << output << " has " << pixels.size() << " bytes for " << width
                  << "x" << height;
  }
  frames[output].assign(pixels.begin(), pixels.end());
  return result("present");
}

PointerStatus RecordingBackend::warp_pointer(std::int64_t x, std::int64_t y) {
  log.add(fmt::format("warp {} {}", x, y));
  if (auto ok = result("warp_pointer"); !ok) {
    return std::unexpected(PointerError{PointerError::Kind::Backend, ok.error()});
  }
  return {};
}

PointerStatus RecordingBackend::click(PointerButton button) {
  log.add(fmt::format("click {}", word(button)));
  if (auto ok = result("click"); !ok) {
    return std::unexpected(PointerError{PointerError::Kind::Backend, ok.error()});
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> RecordingBackend::focused_output() {
  auto focused = compositor_.focused_output();
  if (!focused) return std::unexpected(focused.error().message());
  return *focused;
}

Status RecordingBackend::pointer_to_focused_window() {
  if (auto moved = compositor_.pointer_to_focused_window(seat); !moved) {
    return std::unexpected(moved.error().message());
  }
  return {};
}

PointerStatus RecordingBackend::press(PointerButton button) { return set_button(button, false); }

PointerStatus RecordingBackend::release(PointerButton button) { return set_button(button, true); }

PointerStatus RecordingBackend::set_button(PointerButton button, bool release) {
  log.add(fmt::format("set_button {} {}", word(button), release ? "release" : "press"));
  if (auto ok = result("set_button"); !ok) {
    return std::unexpected(PointerError{PointerError::Kind::Backend, ok.error()});
  }
  return {};
}

PointerStatus RecordingBackend::scroll(ScrollDirection direction, double step) {
  log.add(fmt::format("scroll {} {}", word(direction), step));
  if (auto ok = result("scroll"); !ok) {
    return std::unexpected(PointerError{PointerError::Kind::Backend, ok.error()});
  }
  return {};
}

Status RecordingBackend::set_modifiers(const KeyModifiers& modifiers) {
  std::string held;
  if (modifiers.shift) held += " shift";
  if (modifiers.control) held += " control";
  if (modifiers.alt) held += " alt";
  log.add("set_modifiers" + (held.empty() ? std::string(" none") : held));
  if (!virtual_keyboard) return desktop::PointerOutput::set_modifiers(modifiers);
  return result("set_modifiers");
}

PointerStatus RecordingBackend::move_pointer(double dx, double dy) {
  log.add("move_pointer");
  moves.emplace_back(dx, dy);
  if (auto ok = result("move_pointer"); !ok) {
    return std::unexpected(PointerError{PointerError::Kind::Backend, ok.error()});
  }
  return {};
}

Status RecordingBackend::request_capture(const std::string& output, std::uint64_t serial,
                                         CaptureUse use) {
  log.add(fmt::format("request_capture {} {}{}", output, serial,
                      use == CaptureUse::Search ? " search" : ""));
  return result("request_capture");
}

void RecordingBackend::cancel_captures() { log.add("cancel_captures"); }

Status RecordingBackend::watch_screen(const std::string& output, std::uint64_t serial,
                                      std::uint64_t probe) {
  log.add(fmt::format("watch_screen {} {} {}", output, serial, probe));
  return result("watch_screen");
}

Status RecordingBackend::probe_screen(const std::string& output, std::uint64_t probe) {
  log.add(fmt::format("probe_screen {} {}", output, probe));
  return result("probe_screen");
}

void RecordingBackend::end_watch() { log.add("end_watch"); }

Status RecordingBackend::catch_up() {
  log.add("catch_up");
  if (auto events = std::exchange(caught_up, nullptr)) events();
  return result("catch_up");
}

Status RecordingBackend::roundtrip() {
  log.add("roundtrip");
  return result("roundtrip");
}

Status RecordingBackend::schedule_timer(TimerKind kind, std::uint64_t token,
                                        std::chrono::nanoseconds delay) {
  // Drawing ahead is asked for after every mode and overlay change; logged, it would only
  // repeat what the mode's own calls already show. Tests of it read `scheduled`.
  if (kind != TimerKind::ReadyGrids) {
    log.add(fmt::format("schedule_timer {} {}ns", kind_number(kind), delay.count()));
  }
  auto ok = result(fmt::format("schedule_timer {}", kind_number(kind)));
  if (ok) scheduled.push_back(ScheduledTimer{kind, token, delay});
  return ok;
}

void RecordingBackend::set_outputs(std::vector<OutputRecord> outputs) {
  output_list = std::move(outputs);
  overlay_list.clear();
  for (const OutputRecord& output : output_list) {
    overlay_list.push_back(Overlay{output.name, true, static_cast<std::uint32_t>(output.width),
                                   static_cast<std::uint32_t>(output.height)});
  }
}

// ---- Harness ---------------------------------------------------------------------------------

std::unique_ptr<RecordingBackend> standard_backend() {
  auto backend = std::make_unique<RecordingBackend>();
  backend->set_outputs({OutputRecord{"DP-1", 0, 0, 1920, 1080}});
  backend->fake_compositor().focused = std::optional<std::string>("DP-1");
  return backend;
}

std::unique_ptr<Harness> make_harness(Config config, std::unique_ptr<RecordingBackend> backend,
                                      std::optional<std::string> config_path) {
  if (!backend) backend = standard_backend();
  auto harness = std::make_unique<Harness>();
  harness->backend = backend.get();
  auto app = App::create(std::move(backend), std::move(config), std::move(config_path),
                         harness->clock.function());
  if (!app) {
    ADD_FAILURE() << "App::create failed: " << app.error();
    return nullptr;
  }
  harness->app = std::move(*app);
  return harness;
}

bool HintSourceRecord::reply(HintResult result) {
  if (!running) return false;
  // The source forgets a query once it has answered, unless a final answer is still to come.
  HintSource::Done done = running;
  if (!result.provisional) running = nullptr;
  done(std::move(result));
  return true;
}

void FakeHintSource::start(const HintQuery& query, Done done) {
  record_->queries.push_back(query);
  record_->all.push_back(done);
  record_->running = std::move(done);
}

void FakeHintSource::cancel() {
  ++record_->cancels;
  record_->running = nullptr;
}

void install_logger() { (void)init_logging(LogLevel::Info, std::nullopt); }

void Harness::start(const Command& command) {
  app->start_command(command, [this](std::expected<std::string, std::string> outcome) {
    answers.push_back(std::move(outcome));
  });
}

std::expected<std::string, std::string> Harness::request(const Command& command) {
  auto answer = app->handle_command(command);
  if (!answer) app->cancel();
  return answer;
}

namespace {

// Each distinct key name gets its own key code, so a release finds its press.
std::uint32_t code_for(const std::string& name, std::uint32_t code) {
  static std::map<std::string, std::uint32_t> codes;
  if (code != 0) return code;
  auto [it, inserted] = codes.emplace(name, static_cast<std::uint32_t>(codes.size() + 10));
  return it->second;
}

}  // namespace

void Harness::press(const std::string& name, std::uint32_t code) {
  app->on_key(KeyEvent{name, code_for(name, code), false, false, {}});
}

void Harness::repeat(const std::string& name, std::uint32_t code) {
  app->on_key(KeyEvent{name, code_for(name, code), false, true, {}});
}

void Harness::release(const std::string& name, std::uint32_t code) {
  app->on_key(KeyEvent{name, code_for(name, code), true, false, {}});
}

void Harness::type(const std::string& letters) {
  for (char letter : letters) {
    press(std::string(1, letter));
    release(std::string(1, letter));
  }
}

bool Harness::fire(TimerKind kind) {
  auto& timers = backend->scheduled;
  for (auto it = timers.begin(); it != timers.end(); ++it) {
    if (it->kind != kind) continue;
    const ScheduledTimer timer = *it;
    timers.erase(it);
    app->on_timer(timer.kind, timer.token);
    return true;
  }
  return false;
}

std::optional<ScheduledTimer> Harness::pending(TimerKind kind) const {
  for (const ScheduledTimer& timer : backend->scheduled) {
    if (timer.kind == kind) return timer;
  }
  return std::nullopt;
}

std::vector<std::string> end_mode_calls(bool screen_capture) {
  std::vector<std::string> calls{"increment_input_generation", "release_keyboard"};
  if (screen_capture) calls.insert(calls.begin(), "cancel_captures");
  return calls;
}

std::vector<std::string> cancel_calls(bool screen_capture) {
  return concat({end_mode_calls(screen_capture), {"park_overlays"}});
}

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace tarvik::testing

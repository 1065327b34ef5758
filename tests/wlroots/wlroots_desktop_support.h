// The wlroots desktop's tests against the in-process fake compositor: recording events and
// control, readers of the recorded requests, and the fixture that starts a desktop as run_daemon
// does.
#pragma once

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kwin/fake_input.h"
#include "wayland/fake_compositor.h"
#include "wlroots/virtual_pointer.h"
#include "wlroots/wlroots_desktop.h"

namespace tarvik {

using fake::FakeCompositor;
using fake::FakeOutput;
using fake::FakeSeat;
using fake::side_by_side_output;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The pointer devices as the daemon offers them: the virtual pointer, else KWin's fake input.
inline constexpr BindPointerDevice kPointerDevices[] = {bind_virtual_pointer, bind_fake_input};

class RecordingEvents final : public DesktopEvents {
 public:
  void on_key(const KeyEvent& event) override { keys.push_back(event); }
  void on_capture(const std::string& output, std::uint64_t serial,
                  std::expected<HeldCapture, std::string> result) override {
    captures.push_back({output, serial, std::move(result)});
  }
  void on_configured_redraw() override { ++redraws; }
  void on_cancel() override {
    ++cancels;
    if (cancel_like_the_controller) cancel_like_the_controller();
  }
  void on_timer(TimerKind, std::uint64_t) override {}
  void on_keyboard_focus(bool focused) override { focus.push_back(focused); }
  void on_inhibitor_inactive() override {}

  struct Capture {
    std::string output;
    std::uint64_t serial;
    std::expected<HeldCapture, std::string> result;
  };
  std::vector<KeyEvent> keys;
  std::vector<bool> focus;
  std::vector<Capture> captures;
  int redraws = 0;
  int cancels = 0;
  // What the controller's cancel does to the backend, run from inside the backend's reaction.
  std::function<void()> cancel_like_the_controller;
};

class RecordingControl final : public CompositorControl {
 public:
  std::expected<std::optional<std::string>, ControlError> focused_output() override {
    return std::nullopt;
  }
  ControlStatus cursor_set(const std::string&, std::int64_t, std::int64_t) override {
    return record("set");
  }
  ControlStatus pointer_to_focused_window(const std::string&) override { return record("focus"); }
  ControlStatus cursor_move(const std::string&, double, double) override { return record("move"); }
  ControlStatus cursor_button(const std::string& seat, PointerButton button,
                              bool release) override {
    return record(fmt::format("button {} {} {}", seat, static_cast<int>(button),
                              release ? "release" : "press"));
  }
  ControlStatus cursor_click(const std::string& seat, PointerButton) override {
    return record("click " + seat);
  }
  ControlStatus cursor_scroll(const std::string&, ScrollDirection, double) override {
    return record("scroll");
  }
  std::vector<std::string>* calls = nullptr;

 private:
  ControlStatus record(std::string call) {
    calls->push_back(std::move(call));
    return {};
  }
};

FakeOutput output(std::string name, std::int32_t x = 0, std::int32_t width = 1920,
                  std::int32_t height = 1080);

// The last number of a recorded line: the id of the object the request went to.
std::string target_of(const std::string& line);

// How many digits `text` has from `at` on.
std::size_t digits_at(const std::string& text, std::size_t at);

// A recorded line without its object ids: "get_layer_surface zwlr_layer_surface_v1@9 ... #3"
// reads "get_layer_surface zwlr_layer_surface_v1 ...".
std::string without_ids(const std::string& line);

// A timed request ("name 1234 rest") with its time stamp, the first number, split off.
struct Timed {
  std::string line;  // the time stamp replaced by T
  std::string time;
};
std::optional<Timed> split_time(const std::string& text);

class WlrootsDesktopTest : public ::testing::Test {
 protected:
  // Start-up steps 3 to 18, as run_daemon performs them.
  std::expected<void, DaemonError> start(std::optional<std::string> seat = std::nullopt) {
    compositor.start();
    auto control = std::make_unique<RecordingControl>();
    control->calls = &control_calls;
    auto connected = WlrootsDesktop::connect(
        seat, {.control = std::move(control), .pointer_devices = kPointerDevices});
    if (!connected) return std::unexpected(connected.error());
    display = std::move(*connected);
    display->set_events(&events);
    if (auto pools = display->create_pools(); !pools) return pools;
    loop = std::move(*EventLoop::create());
    display->start_tracking(*loop);
    for (int i = 0; i < 2; ++i) {
      if (auto r = display->dispatch_roundtrip(); !r) return r;
    }
    if (auto r = display->choose_seat(); !r) return r;
    if (auto r = display->reconcile_outputs(); !r) return std::unexpected(r.error());
    display->create_virtual_pointer();
    display->create_overlays();
    return display->dispatch_roundtrip();
  }

  // Two roundtrips: the first delivers the compositor's events, the second makes sure the
  // requests their handlers queued have been recorded.
  void sync() {
    ASSERT_TRUE(display->dispatch_roundtrip());
    ASSERT_TRUE(display->dispatch_roundtrip());
  }

  void standard(const std::vector<std::string>& except = {}) {
    compositor.add_standard_globals(except);
    seat = compositor.add_seat(FakeSeat{"seat0", 3});
    primary = compositor.add_output(output("DP-1"));
  }

  // Destroyed in reverse: the display (and its connection) before the loop and the server.
  FakeCompositor compositor;
  std::unique_ptr<EventLoop> loop;
  RecordingEvents events;
  std::vector<std::string> control_calls;
  std::unique_ptr<WlrootsDesktop> display;
  FakeCompositor::GlobalId seat = 0;
  FakeCompositor::GlobalId primary = 0;
};

}  // namespace tarvik

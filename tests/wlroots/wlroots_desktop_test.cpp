// WlrootsDesktop against the in-process fake compositor: bind versions, start-up failures,
// pointer devices, seat choice and reactions, keyboard capture, pointer requests, the Wayland
// source.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "fake-input-client-protocol.h"
#include "keyboard-shortcuts-inhibit-unstable-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
#include "wlroots/layer_shell_protocol.h"
#include "wlroots/screencopy.h"
#include "wlr-screencopy-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-output-unstable-v1-client-protocol.h"

#include "wlroots/wlroots_desktop_support.h"

namespace tarvik {
namespace {

TEST_F(WlrootsDesktopTest, BindsEachGlobalAtTheVersionOfTheTables) {
  compositor.add_global(&wl_compositor_interface, 5);
  compositor.add_global(&wl_shm_interface, 1);
  compositor.add_global(&zwlr_layer_shell_v1_interface, 4);
  compositor.add_global(&zxdg_output_manager_v1_interface, 3);
  compositor.add_global(&zwp_keyboard_shortcuts_inhibit_manager_v1_interface, 1);
  compositor.add_global(&zwlr_virtual_pointer_manager_v1_interface, 2);
  compositor.add_global(&zwlr_screencopy_manager_v1_interface, 3);
  seat = compositor.add_seat(FakeSeat{std::nullopt, 3}, 8);
  compositor.add_output(output("DP-1"), 4);
  ASSERT_TRUE(start());
  std::vector<std::string> binds;
  for (const auto& line : compositor.requests_matching("bind ")) {
    binds.push_back(line.substr(0, line.rfind(" #")));
  }
  EXPECT_THAT(binds, ElementsAre("bind wl_compositor 5", "bind zwlr_layer_shell_v1 4",
                                 "bind wl_shm 1",
                                 "bind zwp_keyboard_shortcuts_inhibit_manager_v1 1",
                                 "bind zwlr_virtual_pointer_manager_v1 2",
                                 "bind zwlr_screencopy_manager_v1 3", "bind wl_seat 8",
                                 "bind zxdg_output_manager_v1 3", "bind wl_output 4"));
  EXPECT_TRUE(display->keyboard().shortcut_inhibition_available());
  EXPECT_TRUE(display->pointer_device_ready());
  EXPECT_NE(display->screen_capture(), nullptr);
  EXPECT_EQ(display->seat_name(), "seat0") << "an unnamed seat is the default seat";
}

class MissingGlobalTest : public WlrootsDesktopTest,
                          public ::testing::WithParamInterface<const char*> {};

TEST_P(MissingGlobalTest, FailsWithTheRegistryText) {
  standard({GetParam()});
  auto started = start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(),
            fmt::format("required Wayland global is unavailable: {} (the requested global was not "
                        "found in the registry)",
                        GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Required, MissingGlobalTest,
                         ::testing::Values("wl_compositor", "zwlr_layer_shell_v1", "wl_shm"));

TEST_F(WlrootsDesktopTest, OptionalGlobalsBelowTheirVersionAreAbsent) {
  standard({"zwlr_virtual_pointer_manager_v1", "zwlr_screencopy_manager_v1"});
  compositor.add_global(&zwlr_virtual_pointer_manager_v1_interface, 1);
  compositor.add_global(&zwlr_screencopy_manager_v1_interface, 2);
  ASSERT_TRUE(start());
  EXPECT_FALSE(display->pointer_device_ready());
  EXPECT_TRUE(compositor.requests_matching("bind zwlr_virtual_pointer").empty());
  EXPECT_EQ(display->screen_capture(), nullptr) << "screen capture is unavailable";
  // Pointer output falls back to the compositor's cursor commands, with the seat name.
  ASSERT_TRUE(display->pointer().click(PointerButton::Left));
  EXPECT_THAT(control_calls, ElementsAre("click seat0"));
}

// The pointer devices are tried in order and the first the compositor offers is bound alone;
// with none, a control of the compositor's own stands in, and the protocol-only control cannot
// start, naming every device it looked for.
TEST_F(WlrootsDesktopTest, TakesTheFirstPointerDeviceOnOffer) {
  struct Case {
    const char* name;
    bool virtual_pointer;
    bool fake_input;
    bool own_control;
    std::vector<std::string> binds;  // of the pointer devices' globals
    std::string error;               // empty: the desktop connects
  };
  const Case cases[] = {
      {"both offered", true, true, false, {"bind zwlr_virtual_pointer_manager_v1 2"}, ""},
      {"fake input alone", false, true, false, {"bind org_kde_kwin_fake_input 4"}, ""},
      {"neither, with the compositor's control", false, false, true, {}, ""},
      {"neither, protocols alone", false, false, false, {},
       "required Wayland global is unavailable: zwlr_virtual_pointer_manager_v1 (the requested "
       "global was not found in the registry) or org_kde_kwin_fake_input (the requested global "
       "was not found in the registry)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCompositor server;
    server.add_standard_globals({"zwlr_virtual_pointer_manager_v1"});
    if (c.virtual_pointer) server.add_global(&zwlr_virtual_pointer_manager_v1_interface, 2);
    if (c.fake_input) server.add_global(&org_kde_kwin_fake_input_interface, 4);
    server.add_seat(FakeSeat{"seat0", 3});
    server.start();
    std::unique_ptr<CompositorControl> control;
    if (c.own_control) {
      auto recording = std::make_unique<RecordingControl>();
      recording->calls = &control_calls;
      control = std::move(recording);
    }
    auto connected = WlrootsDesktop::connect(
        std::nullopt, {.control = std::move(control), .pointer_devices = kPointerDevices});
    if (!c.error.empty()) {
      ASSERT_FALSE(connected);
      EXPECT_EQ(connected.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(connected);
    ASSERT_GE(wl_display_roundtrip((*connected)->display()), 0);
    std::vector<std::string> binds;
    for (const char* prefix : {"bind zwlr_virtual_pointer", "bind org_kde_kwin_fake_input"}) {
      for (const auto& line : server.requests_matching(prefix)) {
        binds.push_back(line.substr(0, line.rfind(" #")));
      }
    }
    EXPECT_EQ(binds, c.binds);
    EXPECT_EQ(!server.requests_matching("org_kde_kwin_fake_input.authenticate").empty(),
              c.fake_input && !c.virtual_pointer);
  }
}

TEST_F(WlrootsDesktopTest, ChoosesTheFirstKeyboardSeatWithTheRequestedName) {
  compositor.add_standard_globals();
  compositor.add_seat(FakeSeat{"seat1", 1});  // pointer only
  compositor.add_seat(FakeSeat{"seat0", 3});
  compositor.add_seat(FakeSeat{"seat1", 3});
  compositor.add_output(output("DP-1"));
  ASSERT_TRUE(start("seat1"));
  auto seat_binds = compositor.requests_matching("bind wl_seat");
  auto keyboards = compositor.requests_matching("wl_seat.get_keyboard");
  ASSERT_EQ(seat_binds.size(), 3u);
  ASSERT_EQ(keyboards.size(), 1u);
  EXPECT_EQ(target_of(keyboards[0]), target_of(seat_binds[2]));
  // The virtual pointer goes to the chosen seat too.
  auto pointer = compositor.requests_matching("zwlr_virtual_pointer_manager_v1.create_virtual");
  ASSERT_EQ(pointer.size(), 1u);
  EXPECT_THAT(pointer[0], HasSubstr("wl_seat@" + target_of(seat_binds[2]).substr(1)));
}

// KWin 5.27 names its one seat "": it serves as the default seat, like an unnamed one.
TEST_F(WlrootsDesktopTest, ASeatNamedWithTheEmptyStringIsTheDefaultSeat) {
  compositor.add_standard_globals();
  compositor.add_seat(FakeSeat{"", 3});
  compositor.add_output(output("DP-1"));
  ASSERT_TRUE(start());
  EXPECT_EQ(compositor.requests_matching("wl_seat.get_keyboard").size(), 1u);
}

TEST_F(WlrootsDesktopTest, RefusesWhenNoSeatQualifies) {
  struct Case {
    std::optional<std::string> requested;
    FakeSeat seat;
  };
  const std::vector<Case> cases = {
      {std::string("seat1"), FakeSeat{"seat0", 3}},  // name differs
      {std::string("Seat0"), FakeSeat{"seat0", 3}},  // compared exactly
      {std::nullopt, FakeSeat{"seat0", 1}},          // no keyboard
  };
  for (const Case& c : cases) {
    FakeCompositor server;
    server.add_standard_globals();
    server.add_seat(c.seat);
    server.add_output(output("DP-1"));
    server.start();
    auto connected = WlrootsDesktop::connect(
        c.requested,
        {.control = std::make_unique<RecordingControl>(), .pointer_devices = kPointerDevices});
    ASSERT_TRUE(connected);
    ASSERT_TRUE((*connected)->create_pools());
    auto own_loop = std::move(*EventLoop::create());
    (*connected)->start_tracking(*own_loop);
    ASSERT_TRUE((*connected)->dispatch_roundtrip());
    ASSERT_TRUE((*connected)->dispatch_roundtrip());
    auto chosen = (*connected)->choose_seat();
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error().message(),
              "no keyboard-capable Wayland seat matched the requested seat");
    connected->reset();
  }
}

TEST_F(WlrootsDesktopTest, CapturingTheKeyboardMovesOnlyTheKeyboardAndInhibitsShortcuts) {
  compositor.add_standard_globals();
  compositor.add_seat(FakeSeat{"seat0", 3});
  compositor.add_output(output("DP-1"));
  compositor.add_output(output("DP-2", 1920, 1280, 1024));
  ASSERT_TRUE(start());
  sync();  // the acknowledgements of the first configures
  compositor.clear_requests();
  ASSERT_TRUE(display->keyboard().capture_keyboard("DP-2", false));
  sync();
  std::vector<std::string> lines;
  for (const auto& line : compositor.requests()) {
    if (line.starts_with("zwlr_layer_surface_v1.") || line.starts_with("zwp_keyboard")) {
      lines.push_back(line.substr(0, line.rfind(" #")));
    }
  }
  EXPECT_THAT(lines, ElementsAre("zwlr_layer_surface_v1.set_keyboard_interactivity 1",
                                 StartsWith("zwp_keyboard_shortcuts_inhibit_manager_v1."
                                            "inhibit_shortcuts")));
  EXPECT_TRUE(display->keyboard().keyboard_capture_active());
  // Moving it to the other overlay takes it from the first.
  compositor.clear_requests();
  ASSERT_TRUE(display->keyboard().capture_keyboard("DP-1", false));
  sync();
  EXPECT_EQ(
      compositor.requests_matching("zwlr_layer_surface_v1.set_keyboard_interactivity 0").size(),
      1u);
  EXPECT_EQ(
      compositor.requests_matching("zwlr_layer_surface_v1.set_keyboard_interactivity 1").size(),
      1u);
}

TEST_F(WlrootsDesktopTest, FollowsTheKeyboardCapabilityOfTheSeats) {
  standard();
  auto other = compositor.add_seat(FakeSeat{"seat9", 3});
  ASSERT_TRUE(start());
  auto keyboards = [&] { return compositor.requests_matching("wl_seat.get_keyboard").size(); };
  ASSERT_EQ(keyboards(), 1u);

  compositor.set_seat_capabilities(seat, 1);  // keyboard unplugged
  sync();
  EXPECT_EQ(events.cancels, 1);
  EXPECT_TRUE(compositor.requests_matching("wl_keyboard.release").empty())
      << "a lost keyboard is forgotten without a request";
  compositor.set_seat_capabilities(seat, 3);  // and plugged in again
  sync();
  EXPECT_EQ(keyboards(), 2u);

  // Any seat's removal drops the keyboard and ends the mode.
  compositor.remove_global(other);
  sync();
  EXPECT_EQ(events.cancels, 2);
  compositor.set_seat_capabilities(seat, 1);
  compositor.set_seat_capabilities(seat, 3);
  sync();
  EXPECT_EQ(keyboards(), 3u) << "overlays exist and no keyboard is bound: bind again";
}

TEST_F(WlrootsDesktopTest, SendsOnePointerSequencePerAction) {
  standard();
  ASSERT_TRUE(start());
  compositor.clear_requests();
  ASSERT_TRUE(display->pointer().click(PointerButton::Right));
  ASSERT_TRUE(display->pointer().scroll(ScrollDirection::Up, 45));
  ASSERT_TRUE(display->pointer().scroll(ScrollDirection::Right, 5));
  ASSERT_TRUE(display->pointer().press(PointerButton::Middle));
  ASSERT_TRUE(display->pointer().move_pointer(1.5, -2));
  sync();
  std::vector<std::string> lines;
  std::vector<std::string> times;
  for (const auto& line : compositor.requests_matching("zwlr_virtual_pointer_v1.")) {
    std::string text = line.substr(0, line.rfind(" #"));
    // Replace the time stamp (the first number of a timed request) by T.
    if (auto timed = split_time(text)) {
      times.push_back(timed->time);
      text = timed->line;
    }
    lines.push_back(text);
  }
  EXPECT_THAT(lines, ElementsAre("zwlr_virtual_pointer_v1.button T 273 1",
                                 "zwlr_virtual_pointer_v1.frame",
                                 "zwlr_virtual_pointer_v1.button T 273 0",
                                 "zwlr_virtual_pointer_v1.frame",
                                 "zwlr_virtual_pointer_v1.axis_source 0",
                                 "zwlr_virtual_pointer_v1.axis_discrete T 0 -45.00 -3",
                                 "zwlr_virtual_pointer_v1.frame",
                                 "zwlr_virtual_pointer_v1.axis_source 0",
                                 "zwlr_virtual_pointer_v1.axis_discrete T 1 5.00 1",
                                 "zwlr_virtual_pointer_v1.frame",
                                 "zwlr_virtual_pointer_v1.button T 274 1",
                                 "zwlr_virtual_pointer_v1.frame",
                                 "zwlr_virtual_pointer_v1.motion T 1.50 -2.00",
                                 "zwlr_virtual_pointer_v1.frame"));
  ASSERT_GE(times.size(), 2u);
  EXPECT_EQ(times[0], times[1]) << "one time stamp for the press and the release";
  EXPECT_TRUE(control_calls.empty());
}

// A daemon killed while holding a button leaves it down in the compositor's seat; the next one
// releases every button it could have pressed before doing anything else.
TEST_F(WlrootsDesktopTest, ReleasesEveryButtonOnceAtStartUp) {
  for (const bool with_virtual_pointer : {true, false}) {
    SCOPED_TRACE(with_virtual_pointer ? "virtual pointer" : "cursor commands");
    FakeCompositor server;
    server.add_standard_globals(with_virtual_pointer
                                    ? std::vector<std::string>{}
                                    : std::vector<std::string>{"zwlr_virtual_pointer_manager_v1"});
    server.add_seat(FakeSeat{"seat0", 3});
    server.add_output(output("DP-1"));
    server.start();
    // Declared before the display, so it outlives it as the fixture's loop does.
    auto own_loop = std::move(*EventLoop::create());
    std::vector<std::string> calls;
    auto control = std::make_unique<RecordingControl>();
    control->calls = &calls;
    auto connected = WlrootsDesktop::connect(
        std::nullopt, {.control = std::move(control), .pointer_devices = kPointerDevices});
    ASSERT_TRUE(connected);
    auto& shown = **connected;
    ASSERT_TRUE(shown.create_pools());
    shown.start_tracking(*own_loop);
    ASSERT_TRUE(shown.dispatch_roundtrip());
    ASSERT_TRUE(shown.dispatch_roundtrip());
    ASSERT_TRUE(shown.choose_seat());
    ASSERT_TRUE(shown.reconcile_outputs());
    shown.create_virtual_pointer();
    shown.release_orphaned_buttons();
    ASSERT_TRUE(shown.dispatch_roundtrip());
    std::vector<std::string> lines;
    for (const auto& line : server.requests_matching("zwlr_virtual_pointer_v1.")) {
      const std::string text = line.substr(0, line.rfind(" #"));
      const auto timed = split_time(text);
      lines.push_back(timed ? timed->line : text);
    }
    // Each button once, the way the daemon would have pressed it.
    if (with_virtual_pointer) {
      EXPECT_THAT(lines, ElementsAre("zwlr_virtual_pointer_v1.button T 272 0",
                                     "zwlr_virtual_pointer_v1.frame",
                                     "zwlr_virtual_pointer_v1.button T 274 0",
                                     "zwlr_virtual_pointer_v1.frame",
                                     "zwlr_virtual_pointer_v1.button T 273 0",
                                     "zwlr_virtual_pointer_v1.frame"));
      EXPECT_THAT(calls, ElementsAre());
    } else {
      EXPECT_THAT(lines, ElementsAre());
      EXPECT_THAT(calls, ElementsAre("button seat0 0 release", "button seat0 1 release",
                                     "button seat0 2 release"));
    }
  }
}

TEST_F(WlrootsDesktopTest, CaptureNeedsAKnownOutput) {
  standard();
  ASSERT_TRUE(start());
  EXPECT_EQ(display->screen_capture()->request_capture("DP-9", 1, CaptureUse::Lens).error(),
            "output DP-9 disappeared before capture");
  ASSERT_TRUE(display->screen_capture()->request_capture("DP-1", 1, CaptureUse::Lens));
  sync();
  EXPECT_EQ(compositor.requests_matching("zwlr_screencopy_manager_v1.capture_output").size(),
            1u);
  display->screen_capture()->cancel_captures();
  sync();
  EXPECT_EQ(compositor.requests_matching("zwlr_screencopy_frame_v1.destroy").size(), 1u);
}

// A roundtrip only waits: events it reads stay queued until the Wayland source runs, which
// dispatches them before the loop waits, although the socket has nothing more to read.
TEST_F(WlrootsDesktopTest, EventsReadByARoundtripAreDispatchedBeforeTheNextWait) {
  standard();
  ASSERT_TRUE(start());
  ASSERT_TRUE(display->register_source(*loop));
  compositor.set_seat_capabilities(seat, 1);  // the keyboard goes away
  ASSERT_TRUE(display->connection().roundtrip());
  EXPECT_EQ(events.cancels, 0) << "a roundtrip must not run handlers";
  ASSERT_TRUE(loop->dispatch(std::chrono::milliseconds(0)));
  EXPECT_EQ(events.cancels, 1);
}

TEST_F(WlrootsDesktopTest, AProtocolErrorEndsTheSourceWithItsReport) {
  standard();
  ASSERT_TRUE(start());
  ASSERT_TRUE(display->register_source(*loop));
  compositor.post_protocol_error("wl_compositor", 3, "broken on purpose");
  ::testing::internal::CaptureStderr();
  auto ran = loop->run();
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(ran);
  EXPECT_THAT(ran.error().text,
              ::testing::MatchesRegex("Protocol error 3 on object wl_compositor@[0-9]+: "
                                      "broken on purpose"));
  EXPECT_THAT(err, HasSubstr("Protocol error received on display: " + ran.error().text + "\n"));
}

}  // namespace
}  // namespace tarvik

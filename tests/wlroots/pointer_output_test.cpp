// The pointer output's requests as the compositor receives them. Whatever the action, a frame
// carries at most one button event: compositors may read a frame as one hardware event and
// drop a press and release that share it.
#include "wlroots/pointer_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wayland-client.h>

#include <functional>
#include <string>
#include <vector>

#include "fake-input-client-protocol.h"
#include "wayland/connection.h"
#include "wayland/fake_compositor.h"
#include "wayland/globals.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

namespace tarvik {
namespace {

using ::testing::ElementsAreArray;
using fake::FakeCompositor;
using fake::FakeSeat;

// Nothing here may reach the cursor commands: the virtual pointer is there.
class UnusedControl final : public CompositorControl {
 public:
  std::expected<std::optional<std::string>, ControlError> focused_output() override {
    return std::nullopt;
  }
  ControlStatus cursor_set(const std::string&, std::int64_t, std::int64_t) override {
    return used();
  }
  ControlStatus pointer_to_focused_window(const std::string&) override { return used(); }
  ControlStatus cursor_move(const std::string&, double, double) override { return used(); }
  ControlStatus cursor_button(const std::string&, PointerButton, bool) override { return used(); }
  ControlStatus cursor_click(const std::string&, PointerButton) override { return used(); }
  ControlStatus cursor_scroll(const std::string&, ScrollDirection, double) override {
    return used();
  }
  int calls = 0;

 private:
  ControlStatus used() {
    ++calls;
    return {};
  }
};

// The virtual pointer's requests split at each frame: one entry per frame, holding the names
// and arguments of the requests in it ("button 272 1"; time stamps left out).
std::vector<std::vector<std::string>> frames_of(const std::vector<std::string>& requests) {
  std::vector<std::vector<std::string>> frames(1);
  const std::string prefix = "zwlr_virtual_pointer_v1.";
  for (const std::string& line : requests) {
    if (!line.starts_with(prefix)) continue;
    std::string request = line.substr(prefix.size(), line.rfind(" #") - prefix.size());
    if (request == "frame") {
      frames.emplace_back();
      continue;
    }
    if (request.starts_with("button ")) {
      // "button TIME CODE STATE": keep code and state.
      const auto time_end = request.find(' ', 7);
      request = "button" + request.substr(time_end);
    }
    frames.back().push_back(request);
  }
  if (frames.back().empty()) frames.pop_back();
  return frames;
}

class PointerOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (use_fake_input) {
      // KWin's set: no virtual pointer, fake input instead.
      compositor.add_standard_globals({"zwlr_virtual_pointer_manager_v1"});
      compositor.add_global(&org_kde_kwin_fake_input_interface, 4);
    } else {
      compositor.add_standard_globals();
    }
    compositor.add_seat(FakeSeat{"seat0", 3});
    compositor.start();
    auto connected = connect_display();
    ASSERT_TRUE(connected);
    display = std::move(*connected);
    registry = wl_display_get_registry(display.get());
    globals = std::make_unique<GlobalList>(registry);
    ASSERT_GE(wl_display_roundtrip(display.get()), 0);
    void* manager = nullptr;
    void* fake_input = nullptr;
    if (use_fake_input) {
      auto bound = globals->bind(&org_kde_kwin_fake_input_interface, 3, 4);
      ASSERT_TRUE(bound);
      fake_input = *bound;
    } else {
      auto bound = globals->bind(&zwlr_virtual_pointer_manager_v1_interface, 2, 2);
      ASSERT_TRUE(bound);
      manager = *bound;
    }
    for (const GlobalEntry& entry : globals->entries()) {
      if (entry.interface == "wl_seat") {
        seat = static_cast<wl_seat*>(globals->bind_entry(entry, &wl_seat_interface, 8));
      }
    }
    ASSERT_NE(seat, nullptr);
    pointer = std::make_unique<PointerOutput>(
        static_cast<zwlr_virtual_pointer_manager_v1*>(manager),
        static_cast<org_kde_kwin_fake_input*>(fake_input), control, seat_name);
    pointer->create(seat);
    ASSERT_GE(wl_display_roundtrip(display.get()), 0);
    at_start = compositor.requests();
    compositor.clear_requests();
  }

  void TearDown() override {
    pointer.reset();
    if (seat) wl_seat_destroy(seat);
    globals.reset();
    if (registry) wl_registry_destroy(registry);
    if (display) wl_display_roundtrip(display.get());
    display.reset();
  }

  std::vector<std::vector<std::string>> sent() {
    EXPECT_GE(wl_display_roundtrip(display.get()), 0);
    auto frames = frames_of(compositor.requests());
    compositor.clear_requests();
    return frames;
  }

  bool use_fake_input = false;
  std::vector<std::string> at_start;  // the requests of the set-up
  FakeCompositor compositor;
  DisplayHandle display;
  wl_registry* registry = nullptr;
  std::unique_ptr<GlobalList> globals;
  wl_seat* seat = nullptr;
  UnusedControl control;
  const std::string seat_name = "seat0";
  std::unique_ptr<PointerOutput> pointer;
};

TEST_F(PointerOutputTest, EveryButtonEventHasAFrameOfItsOwn) {
  using Frames = std::vector<std::vector<std::string>>;
  struct Case {
    const char* name;
    std::function<void(PointerOutput&)> act;
    Frames expected;
  };
  const Case cases[] = {
      {"a click", [](PointerOutput& p) { ASSERT_TRUE(p.click(PointerButton::Left)); },
       {{"button 272 1"}, {"button 272 0"}}},
      {"a double click",
       [](PointerOutput& p) {
         ASSERT_TRUE(p.click(PointerButton::Left));
         ASSERT_TRUE(p.click(PointerButton::Left));
       },
       {{"button 272 1"}, {"button 272 0"}, {"button 272 1"}, {"button 272 0"}}},
      {"a right click", [](PointerOutput& p) { ASSERT_TRUE(p.click(PointerButton::Right)); },
       {{"button 273 1"}, {"button 273 0"}}},
      {"a drag: press, move, release",
       [](PointerOutput& p) {
         ASSERT_TRUE(p.set_button(PointerButton::Left, false));
         ASSERT_TRUE(p.move(4, -2));
         ASSERT_TRUE(p.set_button(PointerButton::Left, true));
       },
       {{"button 272 1"}, {"motion 4.00 -2.00"}, {"button 272 0"}}},
      {"the start-up release of every button",
       [](PointerOutput& p) { p.release_orphaned_buttons(); },
       {{"button 272 0"}, {"button 274 0"}, {"button 273 0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.act(*pointer);
    Frames frames = sent();
    // The motion's time stamp is not part of the comparison.
    for (auto& frame : frames) {
      for (auto& request : frame) {
        if (request.starts_with("motion ")) {
          request = "motion" + request.substr(request.find(' ', 7));
        }
      }
    }
    EXPECT_THAT(frames, ElementsAreArray(c.expected));
  }
  EXPECT_EQ(control.calls, 0);
}

class FakeInputPointerTest : public PointerOutputTest {
 protected:
  void SetUp() override {
    use_fake_input = true;
    PointerOutputTest::SetUp();
  }

  std::vector<std::string> fake_requests() {
    EXPECT_GE(wl_display_roundtrip(display.get()), 0);
    std::vector<std::string> lines;
    for (const std::string& line : compositor.requests_matching("org_kde_kwin_fake_input.")) {
      lines.push_back(line.substr(0, line.rfind(" #")));
    }
    compositor.clear_requests();
    return lines;
  }
};

// Without a virtual pointer, KWin's fake input carries every action; warps go in the layout's
// own coordinates, even left of and above the origin.
TEST_F(FakeInputPointerTest, CarriesEveryActionWithoutAVirtualPointer) {
  ASSERT_TRUE(pointer->fake_input_available());
  EXPECT_THAT(at_start, ::testing::Contains(::testing::StartsWith(
                            "org_kde_kwin_fake_input.authenticate tarvik ")));
  const std::vector<OutputRecord> outputs{{"DP-1", 0, 0, 1920, 1080, 1},
                                          {"DP-2", -800, -300, 800, 600, 1}};
  ASSERT_TRUE(pointer->warp(-700, -250, outputs));
  ASSERT_TRUE(pointer->click(PointerButton::Left));
  ASSERT_TRUE(pointer->set_button(PointerButton::Right, false));
  ASSERT_TRUE(pointer->move(2.5, -1));
  ASSERT_TRUE(pointer->set_button(PointerButton::Right, true));
  ASSERT_TRUE(pointer->scroll(ScrollDirection::Up, 30));
  ASSERT_TRUE(pointer->scroll(ScrollDirection::Right, 15));
  EXPECT_THAT(fake_requests(),
              ::testing::ElementsAre(
                  "org_kde_kwin_fake_input.pointer_motion_absolute -700.00 -250.00",
                  "org_kde_kwin_fake_input.button 272 1", "org_kde_kwin_fake_input.button 272 0",
                  "org_kde_kwin_fake_input.button 273 1",
                  "org_kde_kwin_fake_input.pointer_motion 2.50 -1.00",
                  "org_kde_kwin_fake_input.button 273 0", "org_kde_kwin_fake_input.axis 0 -30.00",
                  "org_kde_kwin_fake_input.axis 1 15.00"));
  EXPECT_FALSE(pointer->warp(5000, 5000, outputs)) << "outside every output";
  pointer->release_orphaned_buttons();
  EXPECT_THAT(fake_requests(), ::testing::ElementsAre("org_kde_kwin_fake_input.button 272 0",
                                                      "org_kde_kwin_fake_input.button 274 0",
                                                      "org_kde_kwin_fake_input.button 273 0"));
  EXPECT_EQ(control.calls, 0);
}

}  // namespace
}  // namespace tarvik

// The modifier keyboard's requests as the compositor receives them, and its held-modifiers
// marker: present from the moment the keyboard is plugged in until its release has been sent,
// so that a daemon killed in between leaves it for the next one, which then lets go.
#include "wlroots/virtual_keyboard.h"

#include <gtest/gtest.h>
#include <wayland-client.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wayland/fake_client.h"
#include "wayland/fake_compositor.h"

namespace tarvik {
namespace {

using fake::FakeClient;
using fake::FakeCompositor;
using fake::FakeSeat;
using Requests = std::vector<std::string>;

constexpr KeyModifiers kShift{.shift = true};
constexpr KeyModifiers kControl{.control = true};

class VirtualKeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    marker = std::filesystem::path(::testing::TempDir()) /
             (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
              ".held-modifiers");
    std::filesystem::remove(marker);
    compositor.add_standard_globals();
    compositor.add_global(&zwp_virtual_keyboard_manager_v1_interface, 1);
    compositor.add_seat(FakeSeat{"seat0", 3});
    compositor.start();
    client = std::make_unique<FakeClient>();
    ASSERT_TRUE(client->connected());
    auto bound = client->globals().bind(&zwp_virtual_keyboard_manager_v1_interface, 1, 1);
    ASSERT_TRUE(bound);
    seat = client->bind_seat();
    ASSERT_NE(seat, nullptr);
    keyboard = std::make_unique<VirtualKeyboard>(
        static_cast<zwp_virtual_keyboard_manager_v1*>(*bound), marker.string());
    ASSERT_TRUE(client->roundtrip());
    compositor.clear_requests();
  }

  void TearDown() override {
    keyboard.reset();
    client.reset();
    std::filesystem::remove(marker);
  }

  // The keyboard requests since the last call: their names, and the masks of "modifiers".
  Requests sent() {
    EXPECT_TRUE(client->roundtrip());
    Requests names;
    for (const std::string& line : compositor.requests_matching("zwp_virtual_keyboard")) {
      std::string request = line.substr(line.find('.') + 1, line.rfind(" #") - line.find('.') - 1);
      if (!request.starts_with("modifiers")) request = request.substr(0, request.find(' '));
      names.push_back(request);
    }
    compositor.clear_requests();
    return names;
  }

  std::filesystem::path marker;
  FakeCompositor compositor;
  std::unique_ptr<FakeClient> client;
  wl_seat* seat = nullptr;  // the client's
  std::unique_ptr<VirtualKeyboard> keyboard;
};

// One step of a case: what the daemon does, the requests it sends, and whether the marker is
// there afterwards.
struct Step {
  const char* what;
  std::function<void(VirtualKeyboard&, wl_seat*)> act;
  Requests expected;
  bool marked;
};

const Requests kPlugIn = {"create_virtual_keyboard", "keymap"};

void hold(VirtualKeyboard& k, wl_seat* s, const KeyModifiers& modifiers) {
  ASSERT_TRUE(k.set_modifiers(s, modifiers));
}

Requests with(Requests first, const Requests& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

TEST_F(VirtualKeyboardTest, IsMarkedFromThePlugInUntilTheReleaseIsSent) {
  const auto shift = [](VirtualKeyboard& k, wl_seat* s) { hold(k, s, kShift); };
  const auto control = [](VirtualKeyboard& k, wl_seat* s) { hold(k, s, kControl); };
  const auto none = [](VirtualKeyboard& k, wl_seat* s) { hold(k, s, KeyModifiers{}); };
  const auto sent_out = [](VirtualKeyboard& k, wl_seat*) { k.release_sent(); };
  const auto start_up = [](VirtualKeyboard& k, wl_seat* s) { EXPECT_TRUE(k.release_orphaned(s)); };
  const auto clean_start = [](VirtualKeyboard& k, wl_seat* s) {
    EXPECT_FALSE(k.release_orphaned(s));
  };
  const auto grab = [](VirtualKeyboard& k, wl_seat* s) { EXPECT_TRUE(k.stand_in_for_grab(s)); };
  const auto no_stand_in = [](VirtualKeyboard& k, wl_seat* s) {
    EXPECT_FALSE(k.stand_in_for_grab(s));
  };
  const auto grab_ends = [](VirtualKeyboard& k, wl_seat*) { EXPECT_TRUE(k.end_stand_in()); };
  const auto grab_ends_held = [](VirtualKeyboard& k, wl_seat*) {
    EXPECT_FALSE(k.end_stand_in());
  };
  struct Case {
    const char* name;
    bool marker_at_start;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"a click with Shift",
       false,
       {{"Shift", shift, with(kPlugIn, {"modifiers 1 0 0 0"}), true},
        {"let go", none, {"modifiers 0 0 0 0", "destroy"}, true},
        {"the release written out", sent_out, {}, false}}},
      {"a start after a daemon killed holding them",
       true,
       {{"start-up release", start_up,
         with(kPlugIn, {"modifiers 0 0 0 0", "destroy"}), true},
        {"the release written out", sent_out, {}, false}}},
      {"a start after a clean exit", false, {{"start-up", clean_start, {}, false}}},
      {"a grab before anything was unplugged", false, {{"grab", no_stand_in, {}, false}}},
      {"a grab after a click with Control",
       false,
       {{"Control", control, with(kPlugIn, {"modifiers 4 0 0 0"}), true},
        {"let go", none, {"modifiers 0 0 0 0", "destroy"}, true},
        {"the release written out", sent_out, {}, false},
        {"grab", grab, with(kPlugIn, {"modifiers 0 0 0 0"}), true},
        {"grab ends", grab_ends, {"destroy"}, true},
        {"the unplug written out", sent_out, {}, false}}},
      {"Shift held through a stand-in",
       true,
       {{"start-up release", start_up,
         with(kPlugIn, {"modifiers 0 0 0 0", "destroy"}), true},
        {"grab", grab, with(kPlugIn, {"modifiers 0 0 0 0"}), true},
        {"Shift", shift, {"modifiers 1 0 0 0"}, true},
        {"grab ends", grab_ends_held, {}, true},
        {"a release not yet let go keeps the marker", sent_out, {}, true},
        {"let go", none, {"modifiers 0 0 0 0", "destroy"}, true},
        {"the release written out", sent_out, {}, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh keyboard for each case: nothing unplugged yet.
    keyboard = std::make_unique<VirtualKeyboard>(
        static_cast<zwp_virtual_keyboard_manager_v1*>(
            *client->globals().bind(&zwp_virtual_keyboard_manager_v1_interface, 1, 1)),
        marker.string());
    std::filesystem::remove(marker);
    if (c.marker_at_start) std::ofstream(marker).put('\n');
    sent();
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.what);
      step.act(*keyboard, seat);
      EXPECT_EQ(sent(), step.expected);
      EXPECT_EQ(std::filesystem::exists(marker), step.marked);
    }
  }
}

TEST_F(VirtualKeyboardTest, WithoutTheProtocolNothingIsSentAndTheReasonIsGiven) {
  VirtualKeyboard absent(nullptr, marker.string());
  const auto held = absent.set_modifiers(seat, kShift);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), kNoVirtualKeyboard);
  EXPECT_FALSE(std::filesystem::exists(marker));
  std::ofstream(marker).put('\n');
  EXPECT_FALSE(absent.release_orphaned(seat));
  EXPECT_FALSE(absent.stand_in_for_grab(seat));
  EXPECT_EQ(sent(), Requests{});
}

}  // namespace
}  // namespace tarvik

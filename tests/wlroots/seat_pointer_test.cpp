// The seat pointer's requests as the compositor receives them. Whatever the action, a frame
// carries at most one button event: compositors may read a frame as one hardware event and
// drop a press and release that share it.
#include "wlroots/seat_pointer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wayland-client.h>

#include <functional>
#include <string>
#include <vector>

#include "wayland/fake_client.h"
#include "wayland/fake_compositor.h"
#include "wayland/unused_control.h"
#include "wlroots/virtual_pointer.h"

namespace tarvik {
namespace {

using ::testing::ElementsAreArray;
using fake::FakeClient;
using fake::FakeCompositor;
using fake::FakeSeat;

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

class SeatPointerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    compositor.add_standard_globals();
    compositor.add_seat(FakeSeat{"seat0", 3});
    compositor.start();
    client = std::make_unique<FakeClient>();
    ASSERT_TRUE(client->connected());
    auto device = bind_virtual_pointer(client->globals());
    ASSERT_TRUE(device);
    ASSERT_NE(client->bind_seat(), nullptr);
    pointer = std::make_unique<SeatPointer>(std::move(*device), control, seat_name);
    pointer->create(client->seat());
    ASSERT_TRUE(client->roundtrip());
    compositor.clear_requests();
  }

  std::vector<std::vector<std::string>> sent() {
    EXPECT_TRUE(client->roundtrip());
    auto frames = frames_of(compositor.requests());
    compositor.clear_requests();
    return frames;
  }

  FakeCompositor compositor;
  std::unique_ptr<FakeClient> client;
  UnusedControl control;  // the virtual pointer is there
  const std::string seat_name = "seat0";
  std::unique_ptr<SeatPointer> pointer;
};

TEST_F(SeatPointerTest, EveryButtonEventHasAFrameOfItsOwn) {
  using Frames = std::vector<std::vector<std::string>>;
  struct Case {
    const char* name;
    std::function<void(SeatPointer&)> act;
    Frames expected;
  };
  const Case cases[] = {
      {"a click", [](SeatPointer& p) { ASSERT_TRUE(p.click(PointerButton::Left)); },
       {{"button 272 1"}, {"button 272 0"}}},
      {"a double click",
       [](SeatPointer& p) {
         ASSERT_TRUE(p.click(PointerButton::Left));
         ASSERT_TRUE(p.click(PointerButton::Left));
       },
       {{"button 272 1"}, {"button 272 0"}, {"button 272 1"}, {"button 272 0"}}},
      {"a right click", [](SeatPointer& p) { ASSERT_TRUE(p.click(PointerButton::Right)); },
       {{"button 273 1"}, {"button 273 0"}}},
      {"a drag: press, move, release",
       [](SeatPointer& p) {
         ASSERT_TRUE(p.set_button(PointerButton::Left, false));
         ASSERT_TRUE(p.move(4, -2));
         ASSERT_TRUE(p.set_button(PointerButton::Left, true));
       },
       {{"button 272 1"}, {"motion 4.00 -2.00"}, {"button 272 0"}}},
      {"the start-up release of every button",
       [](SeatPointer& p) { p.release_orphaned_buttons(); },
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

}  // namespace
}  // namespace tarvik

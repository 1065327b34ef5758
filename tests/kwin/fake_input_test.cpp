// KWin's fake input as the seat's pointer device, with the requests as the compositor receives
// them.
#include "kwin/fake_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wayland-client.h>

#include <memory>
#include <string>
#include <vector>

#include "fake-input-client-protocol.h"
#include "wayland/fake_client.h"
#include "wayland/fake_compositor.h"
#include "wayland/unused_control.h"
#include "wlroots/seat_pointer.h"

namespace tarvik {
namespace {

using fake::FakeClient;
using fake::FakeCompositor;

class FakeInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // KWin's set: no virtual pointer, fake input instead.
    compositor.add_standard_globals({"zwlr_virtual_pointer_manager_v1"});
    compositor.add_global(&org_kde_kwin_fake_input_interface, 4);
    compositor.start();
    client = std::make_unique<FakeClient>();
    ASSERT_TRUE(client->connected());
    auto device = bind_fake_input(client->globals());
    ASSERT_TRUE(device);
    pointer = std::make_unique<SeatPointer>(std::move(*device), control, seat_name);
    // Fake input has no seat of its own to be made for.
    pointer->create(nullptr);
    ASSERT_TRUE(client->roundtrip());
    at_start = compositor.requests();
    compositor.clear_requests();
  }

  std::vector<std::string> fake_requests() {
    EXPECT_TRUE(client->roundtrip());
    std::vector<std::string> lines;
    for (const std::string& line : compositor.requests_matching("org_kde_kwin_fake_input.")) {
      lines.push_back(line.substr(0, line.rfind(" #")));
    }
    compositor.clear_requests();
    return lines;
  }

  std::vector<std::string> at_start;  // the requests of the set-up
  FakeCompositor compositor;
  std::unique_ptr<FakeClient> client;
  UnusedControl control;  // fake input carries every action
  const std::string seat_name = "seat0";
  std::unique_ptr<SeatPointer> pointer;
};

// Without a virtual pointer, KWin's fake input carries every action; warps go in the layout's
// own coordinates, even left of and above the origin.
TEST_F(FakeInputTest, CarriesEveryActionWithoutAVirtualPointer) {
  ASSERT_FALSE(pointer->through_cursor_commands());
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

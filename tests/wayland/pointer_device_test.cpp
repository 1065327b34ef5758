#include "wayland/pointer_device.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace tarvik {
namespace {

TEST(PointerDevice, MapsButtonsToLinuxCodes) {
  EXPECT_EQ(button_code(PointerButton::Left), 272u);
  EXPECT_EQ(button_code(PointerButton::Middle), 274u);
  EXPECT_EQ(button_code(PointerButton::Right), 273u);
}

TEST(PointerDevice, RoundsScrollAmountsToAtLeastOneNotch) {
  struct Case {
    double amount;
    std::int32_t notches;
  };
  for (const Case& c : std::vector<Case>{{15, 1},
                                         {45, 3},
                                         {5, 1},
                                         {7, 1},
                                         {7.5, 1},
                                         {22.5, 2},
                                         {22.4, 1},
                                         {37.5, 3},
                                         {0, 1},
                                         {-30, 1},
                                         {1e300, 2147483647},
                                         {std::numeric_limits<double>::quiet_NaN(), 1}}) {
    EXPECT_EQ(scroll_notches(c.amount), c.notches) << c.amount;
  }
}

}  // namespace
}  // namespace tarvik

// Which part a capture's result goes to: by the serial it was asked with, on the output asked
// about, while the request is open.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "app/capture_routes.h"

namespace tarvik {
namespace {

TEST(CaptureRoutes, AResultReachesOnlyTheOwnerThatAskedAndOnlyWhileItsRouteIsOpen) {
  CaptureRoutes routes;
  const std::uint64_t lens = routes.open(CaptureOwner::Lens, "DP-1");
  const std::uint64_t vision = routes.open(CaptureOwner::Vision, "DP-1");
  const std::uint64_t watch = routes.open(CaptureOwner::Watch, "HDMI-A-1");
  const std::uint64_t probe = routes.open(CaptureOwner::Watch, "HDMI-A-1");

  struct Case {
    std::string output;
    std::uint64_t serial;
    std::optional<CaptureOwner> owner;
  };
  const auto check = [&](const char* stage, std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      EXPECT_EQ(routes.owner(c.output, c.serial), c.owner)
          << stage << ": " << c.output << " " << c.serial;
    }
  };
  check("open", {{"DP-1", lens, CaptureOwner::Lens},
                 {"DP-1", vision, CaptureOwner::Vision},
                 {"HDMI-A-1", watch, CaptureOwner::Watch},
                 {"HDMI-A-1", probe, CaptureOwner::Watch},
                 {"HDMI-A-1", lens, std::nullopt},
                 {"DP-1", watch, std::nullopt},
                 {"DP-1", 0, std::nullopt},
                 {"HDMI-A-1", probe + 1, std::nullopt}});

  routes.close(vision);
  check("one closed", {{"DP-1", vision, std::nullopt}, {"DP-1", lens, CaptureOwner::Lens}});

  routes.hand_over(probe, CaptureOwner::Vision);
  check("handed over", {{"HDMI-A-1", probe, CaptureOwner::Vision}});
  routes.close_all(CaptureOwner::Watch);
  check("an owner's all closed", {{"HDMI-A-1", watch, std::nullopt},
                                  {"HDMI-A-1", probe, CaptureOwner::Vision},
                                  {"DP-1", lens, CaptureOwner::Lens}});
  ASSERT_NE(routes.find(probe), nullptr);
  EXPECT_EQ(routes.find(probe)->output, "HDMI-A-1");

  routes.close(lens);
  routes.close(probe);
  EXPECT_TRUE(routes.empty());
}

// A late result of a closed request must never match a newer one, whoever asks.
TEST(CaptureRoutes, SerialsAreNeverReused) {
  CaptureRoutes routes;
  std::set<std::uint64_t> seen;
  for (int round = 0; round < 3; ++round) {
    for (CaptureOwner owner : {CaptureOwner::Lens, CaptureOwner::Vision, CaptureOwner::Watch}) {
      const std::uint64_t serial = routes.open(owner, "DP-1");
      EXPECT_NE(serial, 0u);
      EXPECT_TRUE(seen.insert(serial).second) << serial;
    }
    routes.close_all(CaptureOwner::Lens);
    routes.close_all(CaptureOwner::Vision);
    routes.close_all(CaptureOwner::Watch);
    EXPECT_TRUE(routes.empty());
  }
}

}  // namespace
}  // namespace tarvik

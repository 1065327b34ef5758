// Vision's wait for the screen's image beside the source's query: whichever of the image and the
// source's result comes first waits for the other, and only the image asked for counts.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/hint_request.h"

namespace tarvik {
namespace {

using namespace std::chrono_literals;

const std::chrono::steady_clock::time_point kAsked{std::chrono::seconds(100)};
constexpr std::uint64_t kSerial = 5;

// One event: an image (its width names it; 0 is a failure) or a result (its reason names it).
struct Event {
  enum class Kind { Image, Result } kind;
  std::uint64_t serial = 0;
  std::uint32_t width = 0;
  std::string result;
  std::optional<bool> kept;
  std::chrono::milliseconds at{};
};

Event image(std::uint64_t serial, std::uint32_t width, std::chrono::milliseconds at,
            std::optional<bool> kept = std::nullopt) {
  return {Event::Kind::Image, serial, width, {}, kept, at};
}
Event failure(std::uint64_t serial, std::chrono::milliseconds at) {
  return {Event::Kind::Image, serial, 0, {}, std::nullopt, at};
}
Event result(const std::string& name) { return {Event::Kind::Result, 0, 0, name, {}, {}}; }

std::string describe(const VisionReady& ready) {
  return fmt::format("{} with {} after {} ms{}", ready.found.empty_reason,
                     ready.image ? fmt::format("image {}", ready.image->width)
                                 : "no image: " + ready.image.error(),
                     std::chrono::duration_cast<std::chrono::milliseconds>(ready.took).count(),
                     ready.kept ? ", kept" : "");
}

TEST(VisionWait, TheImageAndTheResultMeetWhicheverComesFirst) {
  struct Case {
    std::string what;
    bool kept;  // the image asked for is the one kept ready
    std::vector<Event> events;
    std::vector<std::string> ready;  // what each event that completed the wait made ready
    std::optional<std::uint64_t> still_awaited;
  };
  const Case cases[] = {
      {"the image first", false, {image(kSerial, 640, 30ms), result("final")},
       {"final with image 640 after 30 ms"}, std::nullopt},
      {"the result first", false, {result("final"), image(kSerial, 640, 40ms)},
       {"final with image 640 after 40 ms"}, std::nullopt},
      {"a failure first", false, {failure(kSerial, 20ms), result("final")},
       {"final with no image: failed after 20 ms"}, std::nullopt},
      {"a final result after a provisional one", false,
       {result("provisional"), result("final"), image(kSerial, 640, 50ms)},
       {"final with image 640 after 50 ms"}, std::nullopt},
      {"images of other serials", false,
       {image(kSerial + 1, 1, 10ms), result("final"), image(kSerial - 1, 2, 20ms)}, {},
       kSerial},
      {"a second image for the same serial", false,
       {image(kSerial, 640, 30ms), failure(kSerial, 60ms), result("final")},
       {"final with image 640 after 30 ms"}, std::nullopt},
      {"the kept image", true, {result("final"), image(kSerial, 640, 1ms)},
       {"final with image 640 after 1 ms, kept"}, std::nullopt},
      {"a change's copy instead of the kept image", true,
       {image(kSerial, 320, 5ms, false), result("final")}, {"final with image 320 after 5 ms"},
       std::nullopt},
      {"only the result", false, {result("final")}, {}, kSerial},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VisionWait wait = vision_wait::Capturing{kSerial, kAsked, c.kept};
    std::vector<std::string> ready;
    for (const Event& e : c.events) {
      std::optional<VisionReady> done;
      if (e.kind == Event::Kind::Result) {
        done = result_came(wait, HintResult{{}, e.result, {Rect{0, 0, 10, 10}}});
      } else {
        std::expected<HeldCapture, std::string> captured =
            e.width == 0 ? std::expected<HeldCapture, std::string>(std::unexpected("failed"))
                         : HeldCapture{{}, e.width, 1, e.width, 1, 1};
        done = image_came(wait, e.serial, std::move(captured), e.kept, kAsked + e.at);
      }
      if (done) ready.push_back(describe(*done));
    }
    EXPECT_EQ(ready, c.ready);
    EXPECT_EQ(awaited_serial(wait), c.still_awaited);
    // Once ready, nothing is left to wait for.
    if (!c.ready.empty()) {
      EXPECT_TRUE(std::holds_alternative<vision_wait::Idle>(wait));
    }
  }
}

}  // namespace
}  // namespace tarvik

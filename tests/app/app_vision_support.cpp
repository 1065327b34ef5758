#include "app/app_vision_support.h"

#include <cstdio>

namespace tarvik::testing {

Command hints() { return command::Hints{HintOptions{GridAction::Left, std::nullopt}}; }

HeldCapture screen_with_buttons(std::uint32_t scale, const std::vector<Rect>& buttons) {
  const std::uint32_t width = 1920 * scale;
  const std::uint32_t height = 1080 * scale;
  HeldCapture capture{std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0xf0), width,
                      height, 1920, 1080};
  auto fill = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h,
                  std::uint8_t shade) {
    for (std::uint32_t y = y0 * scale; y < (y0 + h) * scale; ++y) {
      for (std::uint32_t x = x0 * scale; x < (x0 + w) * scale; ++x) {
        std::uint8_t* p = &capture.pixels[(std::size_t{y} * width + x) * 4];
        p[0] = p[1] = p[2] = shade;
      }
    }
  };
  for (const Rect& b : buttons) {
    fill(b.x, b.y, b.width, b.height, 0x90);                        // the border
    fill(b.x + 1, b.y + 1, b.width - 2, b.height - 2, 0xe0);        // the face
    fill(b.x + b.width / 2 - 10, b.y + b.height / 2 - 4, 20, 8, 0x20);  // its text
  }
  return capture;
}

HeldCapture in_grey(const HeldCapture& colour) {
  HeldCapture grey{{}, colour.width, colour.height, colour.logical_width, colour.logical_height, 1};
  for (std::size_t i = 0; i + 3 < colour.pixels.size(); i += 4) {
    grey.pixels.push_back(colour.pixels[i + 1]);  // the shades drawn are grey
  }
  return grey;
}

HintResult left_window_only() {
  return HintResult{{HintTarget{Rect{100, 200, 80, 30}, "push button", "OK"}}, {}, {kRightHalf}};
}

VisionHarness::VisionHarness(Config config, bool capture) {
  auto backend = standard_backend();
  backend->capture_available = capture;
  h = make_harness(std::move(config), std::move(backend));
  h->app->set_hint_source(std::make_unique<FakeHintSource>(source));
}

std::pair<int, int> warped(const std::vector<std::string>& calls) {
  for (const std::string& call : calls) {
    int x = 0;
    int y = 0;
    if (std::sscanf(call.c_str(), "warp %d %d", &x, &y) == 2) return {x, y};
  }
  return {-1, -1};
}

std::pair<int, int> chosen(Harness& h, const std::string& label) {
  h.calls();
  h.type(label);
  return warped(h.calls());
}

}  // namespace tarvik::testing

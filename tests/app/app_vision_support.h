// What the tests of hints from the screen image share: drawn screens, a source's result with a
// window that gave no controls, and a harness with a fake hint source and screen capture.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/app_support.h"

namespace tarvik::testing {

// A hints request that clicks the chosen control.
Command hints();

// A light screen at `scale` device pixels per logical pixel, with framed buttons drawn at the
// given logical rectangles.
HeldCapture screen_with_buttons(std::uint32_t scale, const std::vector<Rect>& buttons);

// The same screen as the display backend hands a search its image: grey, at logical size.
HeldCapture in_grey(const HeldCapture& colour);

inline const Rect kLeftHalf{0, 0, 960, 1080};
inline const Rect kRightHalf{960, 0, 960, 1080};
// One control from the tree in the left window; the right window gave none.
HintResult left_window_only();
// Two buttons in the right window, one in the left that vision must not look at.
inline const std::vector<Rect> kDrawn{{1200, 300, 120, 40}, {1400, 300, 120, 40},
                                      {100, 600, 120, 40}};

struct VisionHarness {
  std::unique_ptr<Harness> h;
  std::shared_ptr<HintSourceRecord> source = std::make_shared<HintSourceRecord>();

  explicit VisionHarness(Config config = {}, bool capture = true);
};

// Where the pointer went: the numbers of a "warp X Y" call.
std::pair<int, int> warped(const std::vector<std::string>& calls);

// Where typing `label` now puts the pointer.
std::pair<int, int> chosen(Harness& h, const std::string& label);

}  // namespace tarvik::testing

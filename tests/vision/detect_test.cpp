#include "vision/detect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "vision/capture_file.h"
#include "vision/grey.h"

namespace tarvik::vision {
namespace {

using testing::enlarge;
using testing::read_capture;
using testing::Rgba;
using testing::StoredCapture;

const std::string kCaptures = TARVIK_SOURCE_DIR "/tests/vision";

bool holds(const PixelRect& outer, int x, int y) {
  return x >= outer.x && x < outer.x + outer.width && y >= outer.y && y < outer.y + outer.height;
}

bool inside(const PixelRect& inner, const PixelRect& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

// A hint acts at its target's centre.
bool acts_inside(const std::vector<PixelRect>& found, const PixelRect& control) {
  return std::any_of(found.begin(), found.end(), [&](const PixelRect& r) {
    return holds(control, r.x + r.width / 2, r.y + r.height / 2);
  });
}

bool is_button(const std::string& role) {
  return role.find("button") != std::string::npos || role == "check box";
}

struct CaptureCase {
  const char* name;
  std::size_t found;  // what the detector finds today; a change must be looked at
};

class StoredCaptures : public ::testing::TestWithParam<CaptureCase> {};

// Against what the accessibility tree says of the same window: most buttons get a label that
// acts inside them, and the labels do not outnumber the controls by much.
TEST_P(StoredCaptures, LabelsTheButtonsWithoutFlooding) {
  const StoredCapture capture = read_capture(kCaptures, GetParam().name);
  const std::vector<PixelRect> regions{capture.window};
  const Detection detection = detect_controls(capture.image.view(), regions);

  std::size_t buttons = 0;
  std::size_t hit = 0;
  std::string missed;
  for (const auto& control : capture.controls) {
    if (!is_button(control.role)) continue;
    ++buttons;
    if (acts_inside(detection.controls, control.rect)) {
      ++hit;
    } else {
      missed += " " + control.role + "|" + control.name;
    }
  }
  ASSERT_GT(buttons, 0u);
  EXPECT_GE(hit * 10, buttons * 8) << hit << " of " << buttons << " buttons; missed:" << missed;
  EXPECT_LE(detection.controls.size() * 10, capture.controls.size() * 15)
      << detection.controls.size() << " labels for " << capture.controls.size() << " controls";
  EXPECT_EQ(detection.controls.size(), GetParam().found);
  EXPECT_FALSE(detection.truncated);
  for (const PixelRect& r : detection.controls) EXPECT_TRUE(inside(r, capture.window));
}

INSTANTIATE_TEST_SUITE_P(RealWindows, StoredCaptures,
                         ::testing::Values(CaptureCase{"gtk3", 11},
                                           CaptureCase{"gtk4-calculator", 30},
                                           CaptureCase{"chromium-page", 17},
                                           CaptureCase{"firefox-page", 19},
                                           CaptureCase{"chromium-article", 20},
                                           CaptureCase{"chromium-settings", 19}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Tight buttons side by side: the descenders of "Apply" reach its border, so the inside of its
// outline is a rectangle with the word cut out of it. Each button still gets its own label.
TEST(Detect, ButtonsWhoseTextReachesTheirBorderAreFound) {
  const StoredCapture capture = read_capture(kCaptures, "chromium-settings");
  const std::vector<PixelRect> regions{capture.window};
  for (int scale : {1, 2}) {
    SCOPED_TRACE(scale);
    const Rgba image = scale == 1 ? capture.image : enlarge(capture.image, scale);
    const PixelRect w = capture.window;
    const std::vector<PixelRect> scaled{{w.x * scale, w.y * scale, w.width * scale,
                                         w.height * scale}};
    Detection detection =
        detect_controls(image.view(), scaled, {.scale = static_cast<double>(scale)});
    for (PixelRect& r : detection.controls) {
      r = {r.x / scale, r.y / scale, r.width / scale, r.height / scale};
    }
    for (const auto& control : capture.controls) {
      if (control.name != "Save" && control.name != "Cancel" && control.name != "Apply" &&
          control.name != "Your name") {
        continue;
      }
      EXPECT_TRUE(acts_inside(detection.controls, control.rect)) << control.name;
      const auto inside_it = std::count_if(
          detection.controls.begin(), detection.controls.end(), [&](const PixelRect& r) {
            return holds(control.rect, r.x + r.width / 2, r.y + r.height / 2);
          });
      EXPECT_EQ(inside_it, 1) << control.name;
    }
  }
}

// The same screen at output scale 2 gives the same controls at twice the size.
TEST(Detect, ScaleTwoFindsTheSameControls) {
  for (const char* name : {"gtk3", "gtk4-calculator", "chromium-page"}) {
    SCOPED_TRACE(name);
    const StoredCapture capture = read_capture(kCaptures, name);
    const std::vector<PixelRect> one{capture.window};
    const Detection at_one = detect_controls(capture.image.view(), one);
    const Rgba big = enlarge(capture.image, 2);
    const PixelRect w = capture.window;
    const std::vector<PixelRect> two{{w.x * 2, w.y * 2, w.width * 2, w.height * 2}};
    const Detection at_two = detect_controls(big.view(), two, {.scale = 2.0});
    ASSERT_EQ(at_two.controls.size(), at_one.controls.size());
    for (std::size_t i = 0; i < at_one.controls.size(); ++i) {
      const PixelRect a = at_one.controls[i];
      const PixelRect b = at_two.controls[i];
      EXPECT_NEAR(b.x, a.x * 2, 2);
      EXPECT_NEAR(b.y, a.y * 2, 2);
      EXPECT_NEAR(b.width, a.width * 2, 2);
      EXPECT_NEAR(b.height, a.height * 2, 2);
    }
  }
}

// The daemon searches a grey image made at logical size straight from the compositor's copy.
// At scale 1 it finds exactly what the colour image gives; at scale 2 (the same screen enlarged)
// the same controls, in logical pixels.
TEST(Detect, TheGreyImageAtLogicalSizeFindsWhatTheColourImageFinds) {
  for (const char* name :
       {"gtk3", "gtk4-calculator", "chromium-page", "firefox-page", "chromium-article"}) {
    SCOPED_TRACE(name);
    const StoredCapture capture = read_capture(kCaptures, name);
    const std::vector<PixelRect> regions{capture.window};
    const Detection colour = detect_controls(capture.image.view(), regions);
    for (int scale : {1, 2}) {
      SCOPED_TRACE(scale);
      const Rgba image = scale == 1 ? capture.image : enlarge(capture.image, scale);
      const GreyImage grey = grey_at_logical_size(
          {image.pixels, image.width, image.height, static_cast<std::size_t>(image.width) * 4,
           ByteOrder::Rgbx, false, 0},
          capture.image.width, capture.image.height);
      ASSERT_EQ(grey.width, capture.image.width);
      const Detection found = detect_controls(
          GreyView{grey.pixels.data(), grey.width, grey.height,
                   static_cast<std::size_t>(grey.width)},
          regions);
      ASSERT_EQ(found.controls.size(), colour.controls.size());
      for (std::size_t i = 0; i < found.controls.size(); ++i) {
        if (scale == 1) {
          EXPECT_EQ(found.controls[i], colour.controls[i]) << i;
          continue;
        }
        EXPECT_NEAR(found.controls[i].x, colour.controls[i].x, 1) << i;
        EXPECT_NEAR(found.controls[i].y, colour.controls[i].y, 1) << i;
        EXPECT_NEAR(found.controls[i].width, colour.controls[i].width, 1) << i;
        EXPECT_NEAR(found.controls[i].height, colour.controls[i].height, 1) << i;
      }
    }
  }
}

// Part of a window: only what lies inside the region, and nothing that crosses its edge.
TEST(Detect, LooksOnlyInsideTheRegions) {
  const StoredCapture capture = read_capture(kCaptures, "gtk4-calculator");
  // The keypad's left two columns.
  const PixelRect keypad{300, 465, 280, 255};
  const std::vector<PixelRect> regions{keypad};
  const Detection detection = detect_controls(capture.image.view(), regions);
  std::size_t expected = 0;
  for (const auto& control : capture.controls) {
    if (inside(control.rect, keypad)) ++expected;
  }
  EXPECT_EQ(expected, 10u);
  EXPECT_EQ(detection.controls.size(), expected);
  for (const PixelRect& r : detection.controls) EXPECT_TRUE(inside(r, keypad));

  EXPECT_TRUE(detect_controls(capture.image.view(), {}).controls.empty());
}

// Past the limit, the first in reading order are kept.
TEST(Detect, KeepsTheFirstInReadingOrderBeyondTheLimit) {
  const StoredCapture capture = read_capture(kCaptures, "gtk4-calculator");
  const std::vector<PixelRect> regions{capture.window};
  const Detection all = detect_controls(capture.image.view(), regions);
  const Detection few = detect_controls(capture.image.view(), regions, {.max_results = 7});
  EXPECT_TRUE(few.truncated);
  ASSERT_EQ(few.controls.size(), 7u);
  EXPECT_TRUE(std::equal(few.controls.begin(), few.controls.end(), all.controls.begin()));
}

Rgba filled(int width, int height, auto pixel) {
  Rgba image;
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t v = pixel(x, y);
      std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  return image;
}

struct BadImage {
  const char* what;
  std::uint8_t (*pixel)(int x, int y);
  std::size_t most;
};

std::uint8_t noise(int x, int y) {
  // Deterministic per pixel, so the case is the same on every run.
  std::minstd_rand random(static_cast<unsigned>(y * 1920 + x + 1));
  return static_cast<std::uint8_t>(random() & 0xff);
}

// Images with nothing to find, or with only texture: a bounded number of labels, and a region
// with shapes everywhere is given up rather than covered in labels.
TEST(Detect, BadImagesGiveFewLabels) {
  const BadImage cases[] = {
      {"black", [](int, int) -> std::uint8_t { return 0; }, 0},
      {"white", [](int, int) -> std::uint8_t { return 255; }, 0},
      {"noise", noise, 10},
      // Blocks of a check box's size with random shades: frames everywhere.
      {"block noise", [](int x, int y) { return noise(x / 16, y / 16); }, 0},
      {"checkerboard", [](int x, int y) -> std::uint8_t { return ((x ^ y) & 1) ? 255 : 0; }, 0},
      {"stripes", [](int x, int) -> std::uint8_t { return (x / 3) % 2 ? 200 : 40; }, 0},
      {"cell grid",
       [](int x, int y) -> std::uint8_t { return (x % 12 == 0 || y % 12 == 0) ? 0 : 220; }, 0},
  };
  for (const BadImage& bad : cases) {
    SCOPED_TRACE(bad.what);
    const Rgba image = filled(1920, 1080, bad.pixel);
    const std::vector<PixelRect> regions{{0, 0, 1920, 1080}};
    const Detection detection = detect_controls(image.view(), regions);
    EXPECT_LE(detection.controls.size(), bad.most);
    EXPECT_LE(detection.candidates, 2000u);
  }
}

TEST(Detect, RejectsBuffersItCannotRead) {
  const Rgba image = filled(64, 64, [](int, int) -> std::uint8_t { return 128; });
  const std::vector<PixelRect> regions{{0, 0, 64, 64}};
  struct Case {
    const char* what;
    ImageView view;
  };
  const Case cases[] = {
      {"no pixels", {nullptr, 64, 64, 256}},
      {"no width", {image.pixels.data(), 0, 64, 256}},
      {"negative height", {image.pixels.data(), 64, -1, 256}},
      {"rows shorter than the width", {image.pixels.data(), 64, 64, 200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(detect_controls(c.view, regions).controls.empty());
  }
  EXPECT_TRUE(detect_controls(GreyView{image.pixels.data(), 64, 64, 63}, regions).controls.empty())
      << "grey rows shorter than the width";
  // Regions that miss the image, or are too small for a control.
  const std::vector<PixelRect> outside{{100, 100, 50, 50}, {-40, -40, 30, 30}, {0, 0, 5, 5}};
  EXPECT_TRUE(detect_controls(image.view(), outside).controls.empty());
}

}  // namespace
}  // namespace tarvik::vision

// Finding controls in a screen capture: full screens made of the tests' stored captures of real
// windows, at 1920x1080 (scale 1) and 3840x2160 (scale 2), and images with nothing to find.
// The detector runs on the daemon's one thread; run this with one core to match:
//   taskset -c 0 build/bench/vision_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "../tests/vision/capture_file.h"
#include "vision/detect.h"
#include "vision/grey.h"
#include "wayland/screencopy.h"

namespace tarvik::vision {
namespace {

using testing::Rgba;

const std::string kCaptures = TARVIK_SOURCE_DIR "/tests/vision";

// The calculator beside the article page, each window's half of a 1920x1080 screen.
Rgba screen(int factor) {
  const Rgba calculator = testing::read_png(kCaptures + "/gtk4-calculator.png");
  const Rgba article = testing::read_png(kCaptures + "/chromium-article.png");
  Rgba out = testing::tile(calculator, 1920, 1080);
  for (int y = 0; y < 1080; ++y) {
    for (int x = 960; x < 1920; ++x) {
      const std::uint8_t* from =
          &article.pixels[(static_cast<std::size_t>(y % article.height) * article.width +
                           (x - 960) % article.width) * 4];
      std::copy(from, from + 4, &out.pixels[(static_cast<std::size_t>(y) * 1920 + x) * 4]);
    }
  }
  return factor == 1 ? out : testing::enlarge(out, factor);
}

Rgba noise(int width, int height, int block) {
  Rgba out;
  out.width = width;
  out.height = height;
  out.pixels.resize(static_cast<std::size_t>(width) * height * 4);
  std::minstd_rand random(7);
  std::vector<std::uint8_t> shades(static_cast<std::size_t>(width / block + 1) * (height / block + 1));
  for (auto& s : shades) s = static_cast<std::uint8_t>(random() & 0xff);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t v = shades[static_cast<std::size_t>(y / block) * (width / block + 1) + x / block];
      std::uint8_t* p = &out.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
  return out;
}

void run(benchmark::State& state, const Rgba& image, double scale) {
  const std::vector<PixelRect> regions{{0, 0, image.width, image.height}};
  Detection detection;
  for (auto _ : state) {
    detection = detect_controls(image.view(), regions, {.scale = scale});
    benchmark::DoNotOptimize(detection);
  }
  state.counters["found"] = static_cast<double>(detection.controls.size());
  state.counters["candidates"] = static_cast<double>(detection.candidates);
}

void BM_Screen1080(benchmark::State& state) {
  static const Rgba image = screen(1);
  run(state, image, 1.0);
}
void BM_Screen2160Scale2(benchmark::State& state) {
  static const Rgba image = screen(2);
  run(state, image, 2.0);
}
void BM_PixelNoise1080(benchmark::State& state) {
  static const Rgba image = noise(1920, 1080, 1);
  run(state, image, 1.0);
}
void BM_BlockNoise1080(benchmark::State& state) {
  static const Rgba image = noise(1920, 1080, 16);
  run(state, image, 1.0);
}
void BM_BlockNoise2160Scale2(benchmark::State& state) {
  static const Rgba image = noise(3840, 2160, 32);
  run(state, image, 2.0);
}
// One shade, and at scale 1: nothing to shrink first, the most pixels to look at.
void BM_Flat2160Scale1(benchmark::State& state) {
  static const Rgba image = noise(3840, 2160, 4096);
  run(state, image, 1.0);
}

// From the compositor's copy (blue, green, red, padding) to the controls, as the daemon reads a
// capture: the colour image the lens uses, searched after it is made grey and reduced (`colour`),
// against the grey image made at logical size straight from the copy (`grey`). Memory is reused
// from one capture to the next, as in the daemon.
std::vector<std::uint8_t> as_copied(const Rgba& image) {
  std::vector<std::uint8_t> copied(image.pixels);
  for (std::size_t i = 0; i + 3 < copied.size(); i += 4) std::swap(copied[i], copied[i + 2]);
  return copied;
}

void read_and_search(benchmark::State& state, const Rgba& image, int scale, bool grey) {
  const std::vector<std::uint8_t> copied = as_copied(image);
  const std::size_t stride = static_cast<std::size_t>(image.width) * 4;
  const int logical_width = image.width / scale;
  const int logical_height = image.height / scale;
  std::vector<std::uint8_t> memory;
  Detection detection;
  for (auto _ : state) {
    if (grey) {
      GreyImage reduced = grey_at_logical_size(
          {copied, image.width, image.height, stride, ByteOrder::Bgrx, false, 0}, logical_width,
          logical_height, std::move(memory));
      const std::vector<PixelRect> regions{{0, 0, logical_width, logical_height}};
      detection = detect_controls(
          GreyView{reduced.pixels.data(), reduced.width, reduced.height,
                   static_cast<std::size_t>(reduced.width)},
          regions);
      memory = std::move(reduced.pixels);
    } else {
      auto rgba = convert_capture(copied, shm_format::xrgb8888, image.width, image.height,
                                  stride, false, std::move(memory));
      const std::vector<PixelRect> regions{{0, 0, image.width, image.height}};
      detection = detect_controls(ImageView{rgba->data(), image.width, image.height, stride},
                                  regions, {.scale = static_cast<double>(scale)});
      memory = std::move(*rgba);
    }
    benchmark::DoNotOptimize(detection);
  }
  state.counters["found"] = static_cast<double>(detection.controls.size());
}

void BM_CopyToControls1080(benchmark::State& state) {
  static const Rgba image = screen(1);
  read_and_search(state, image, 1, state.range(0) == 1);
}
void BM_CopyToControls2160Scale2(benchmark::State& state) {
  static const Rgba image = screen(2);
  read_and_search(state, image, 2, state.range(0) == 1);
}

// The daemon's request at scale 2 on a 2560x1440 output: the GTK 3 window of buttons beside
// the calculator's keypad, each in half of the 1280x720 logical screen, from the compositor's
// copy to a grey image, and the search of both windows in it. Each step side by side with the
// code it replaced (`before`, kept here only as the baseline), in the same run.
Rgba two_windows() {
  const Rgba buttons = testing::read_png(kCaptures + "/gtk3.png");
  const Rgba calculator = testing::read_png(kCaptures + "/gtk4-calculator.png");
  Rgba out = buttons;
  for (int y = 0; y < out.height; ++y) {
    const std::uint8_t* from = &calculator.pixels[(static_cast<std::size_t>(y) * calculator.width +
                                                   320) * 4];
    std::copy(from, from + 640 * 4, &out.pixels[(static_cast<std::size_t>(y) * out.width + 640) * 4]);
  }
  return out;
}

namespace before {

// Grey at logical size as it was made until December 2026: each band of 16 logical rows
// converted to grey at device size, then reduced with INTER_AREA (upright frames only).
GreyImage grey_at_logical_size(const CopiedFrame& frame, int width, int height,
                               std::vector<std::uint8_t> memory) {
  constexpr int kBandRows = 16;
  const cv::Mat source(frame.height, frame.width, CV_8UC4,
                       const_cast<std::uint8_t*>(frame.bytes.data()), frame.stride);
  memory.resize(static_cast<std::size_t>(width) * height);
  cv::Mat out(height, width, CV_8UC1, memory.data());
  const int rows_per_row = frame.height / height;
  const int code = frame.order == ByteOrder::Bgrx ? cv::COLOR_BGRA2GRAY : cv::COLOR_RGBA2GRAY;
  cv::Mat band;
  for (int row = 0; row < height; row += kBandRows) {
    const int rows = std::min(kBandRows, height - row);
    cv::cvtColor(source.rowRange(row * rows_per_row, (row + rows) * rows_per_row), band, code);
    cv::Mat into = out.rowRange(row, row + rows);
    cv::resize(band, into, into.size(), 0, 0, cv::INTER_AREA);
  }
  return GreyImage{std::move(memory), width, height};
}

}  // namespace before

// Arg 0: the code before; 1: today's.
void BM_GreyFromCopy(benchmark::State& state) {
  static const Rgba logical = two_windows();
  const int scale = static_cast<int>(state.range(0));
  const Rgba image = testing::enlarge(logical, scale);
  const std::vector<std::uint8_t> copied = as_copied(image);
  const CopiedFrame frame{copied, image.width, image.height,
                          static_cast<std::size_t>(image.width) * 4, ByteOrder::Bgrx, false, 0};
  const bool today = state.range(1) == 1;
  std::vector<std::uint8_t> memory;
  GreyImage check = grey_at_logical_size(frame, logical.width, logical.height);
  GreyImage old = before::grey_at_logical_size(frame, logical.width, logical.height, {});
  for (auto _ : state) {
    GreyImage grey = today ? grey_at_logical_size(frame, logical.width, logical.height,
                                                  std::move(memory))
                           : before::grey_at_logical_size(frame, logical.width, logical.height,
                                                          std::move(memory));
    benchmark::DoNotOptimize(grey.pixels.data());
    memory = std::move(grey.pixels);
  }
  // How far the one rounding of today's code is from the two of the code before.
  int most = 0;
  for (std::size_t i = 0; i < check.pixels.size(); ++i) {
    most = std::max(most, std::abs(check.pixels[i] - old.pixels[i]));
  }
  state.counters["most_apart"] = most;
}

BENCHMARK(BM_Screen1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Screen2160Scale2)->Unit(benchmark::kMillisecond);
// Pixel noise, and blocks of a check box's size: frames everywhere.
BENCHMARK(BM_PixelNoise1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockNoise1080)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockNoise2160Scale2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Flat2160Scale1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GreyFromCopy)
    ->ArgNames({"scale", "today"})
    ->ArgsProduct({{2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyToControls1080)->ArgName("grey")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyToControls2160Scale2)
    ->ArgName("grey")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvik::vision

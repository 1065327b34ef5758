#include "vision/search_windows.h"

#include <algorithm>
#include <cstdint>
#include <future>
#include <limits>
#include <numeric>
#include <system_error>
#include <vector>

namespace tarvik::vision {

namespace {

template <typename View>
Detection search_in_halves(const View& image, std::span<const PixelRect> regions,
                           const DetectOptions& options) {
  if (regions.size() < 2) return detect_controls(image, regions, options);
  std::vector<std::size_t> order(regions.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto area = [&](std::size_t i) {
    return std::int64_t{regions[i].width} * regions[i].height;
  };
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return area(a) > area(b); });
  std::vector<PixelRect> halves[2];
  std::int64_t loads[2] = {0, 0};
  for (const std::size_t i : order) {
    const int lighter = loads[0] <= loads[1] ? 0 : 1;
    halves[lighter].push_back(regions[i]);
    loads[lighter] += area(i);
  }
  // Uncut, so that the cut below keeps the same first ones as a single search would.
  DetectOptions whole = options;
  whole.max_results = std::numeric_limits<std::size_t>::max();
  std::future<Detection> other;
  try {
    other = std::async(std::launch::async,
                       [&] { return detect_controls(image, halves[1], whole); });
  } catch (const std::system_error&) {
    return detect_controls(image, regions, options);
  }
  Detection found = detect_controls(image, halves[0], whole);
  Detection rest = other.get();
  found.controls.insert(found.controls.end(), rest.controls.begin(), rest.controls.end());
  found.candidates += rest.candidates;
  found.textured += rest.textured;
  // Reading order, as one search gives it; its ties fall either way there too.
  std::sort(found.controls.begin(), found.controls.end(),
            [](const PixelRect& a, const PixelRect& b) {
              return a.y != b.y ? a.y < b.y : a.x < b.x;
            });
  if (found.controls.size() > options.max_results) {
    found.controls.resize(options.max_results);
    found.truncated = true;
  }
  return found;
}

}  // namespace

Detection search_windows(const GreyView& image, std::span<const PixelRect> regions,
                         const DetectOptions& options) {
  return search_in_halves(image, regions, options);
}

Detection search_windows(const ImageView& image, std::span<const PixelRect> regions,
                         const DetectOptions& options) {
  return search_in_halves(image, regions, options);
}

}  // namespace tarvik::vision

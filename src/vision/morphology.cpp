#include "vision/morphology.h"

#include <algorithm>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvik::vision {

namespace {

#if defined(__SSE2__)
__m128i load(const std::uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
void store(std::uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
#endif

// The largest and smallest of three rows, `count` bytes.
void column_range(const std::uint8_t* a, const std::uint8_t* b, const std::uint8_t* c, int count,
                  std::uint8_t* high, std::uint8_t* low) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= count; i += 16) {
    const __m128i x = load(a + i);
    const __m128i y = load(b + i);
    const __m128i z = load(c + i);
    store(high + i, _mm_max_epu8(_mm_max_epu8(x, y), z));
    store(low + i, _mm_min_epu8(_mm_min_epu8(x, y), z));
  }
#endif
  for (; i < count; ++i) {
    high[i] = std::max({a[i], b[i], c[i]});
    low[i] = std::min({a[i], b[i], c[i]});
  }
}

}  // namespace

void mark_edges(const GreyView& image, const PixelRect& area, int step, std::uint8_t* out,
                std::size_t out_stride, std::vector<RowSpan>& rows) {
  rows.assign(static_cast<std::size_t>(area.height), RowSpan{});
  const int width = area.width;
  // Column i of `high` and `low` is the image's column area.x - 1 + i: one either side.
  std::vector<std::uint8_t> high(static_cast<std::size_t>(width) + 2);
  std::vector<std::uint8_t> low(high.size());
  const int first = std::max(area.x - 1, 0);
  const int last = std::min(area.x + width, image.width - 1);
  const int skip = first - (area.x - 1);
  for (int y = area.y; y < area.y + area.height; ++y) {
    const std::uint8_t* row = image.pixels + static_cast<std::size_t>(y) * image.stride;
    const std::uint8_t* above = y > 0 ? row - image.stride : row;
    const std::uint8_t* below = y + 1 < image.height ? row + image.stride : row;
    column_range(above + first, row + first, below + first, last - first + 1, high.data() + skip,
                 low.data() + skip);
    // At the image's border a column stands in for the one beyond it: the same range.
    if (skip == 1) {
      high[0] = high[1];
      low[0] = low[1];
    }
    if (last < area.x + width) {
      high[width + 1] = high[width];
      low[width + 1] = low[width];
    }
    std::uint8_t* into = out + static_cast<std::size_t>(y - area.y) * out_stride;
    int row_left = -1;
    int row_right = -1;
    int x = 0;
#if defined(__SSE2__)
    const __m128i below_step = _mm_set1_epi8(static_cast<char>(step - 1));
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi8(-1);
    for (; x + 16 <= width; x += 16) {
      const std::uint8_t* h = high.data() + x;
      const std::uint8_t* l = low.data() + x;
      const __m128i most = _mm_max_epu8(_mm_max_epu8(load(h), load(h + 1)), load(h + 2));
      const __m128i least = _mm_min_epu8(_mm_min_epu8(load(l), load(l + 1)), load(l + 2));
      const __m128i over = _mm_subs_epu8(_mm_subs_epu8(most, least), below_step);
      const __m128i marks = _mm_xor_si128(_mm_cmpeq_epi8(over, zero), ones);
      store(into + x, marks);
      if (const int bits = _mm_movemask_epi8(marks); bits != 0) {
        if (row_left < 0) row_left = x + __builtin_ctz(static_cast<unsigned>(bits));
        row_right = x + 31 - __builtin_clz(static_cast<unsigned>(bits));
      }
    }
#endif
    for (; x < width; ++x) {
      const int most = std::max({high[x], high[x + 1], high[x + 2]});
      const int least = std::min({low[x], low[x + 1], low[x + 2]});
      into[x] = most - least >= step ? 255 : 0;
      if (into[x] != 0) {
        if (row_left < 0) row_left = x;
        row_right = x;
      }
    }
    if (row_left >= 0) rows[static_cast<std::size_t>(y - area.y)] = {row_left, row_right};
  }
}

}  // namespace tarvik::vision

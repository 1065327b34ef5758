#include "vision/grey.h"

#include <algorithm>
#include <cstdint>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace tarvik::vision {

namespace {

// OpenCV's weights for grey (red 0.299, green 0.587, blue 0.114) in 14-bit fixed point, so that
// grey at scale 1 (cvtColor) and at the whole-number scales below agree.
constexpr int kRedWeight = 4899;
constexpr int kGreenWeight = 9617;
constexpr int kBlueWeight = 1868;
constexpr int kWeightBits = 14;

// Beyond this the sums of reduce_row could overflow; compositors scale by 4 at most.
constexpr int kMaxWhole = 8;

// The weights of a pixel's first three bytes in memory; the fourth is padding or alpha.
struct ByteWeights {
  int first;
  int second;
  int third;
};

ByteWeights weights_for(ByteOrder order) {
  return order == ByteOrder::Bgrx ? ByteWeights{kBlueWeight, kGreenWeight, kRedWeight}
                                  : ByteWeights{kRedWeight, kGreenWeight, kBlueWeight};
}

// One logical row at a whole-number scale: each grey pixel from the sums, per channel, of the
// `scale` x `scale` device pixels it covers, weighted and rounded once. Converting each device
// pixel to grey and then averaging (as cvtColor then resize did) rounds twice and reads and
// writes a grey copy of the whole frame between the two; this reads the frame once.
void reduce_row(const std::uint8_t* device_row, std::size_t stride, int scale, ByteWeights w,
                int from, int width, std::uint8_t* out) {
  const int divisor = scale * scale << kWeightBits;
  for (int x = from; x < width; ++x) {
    int first = 0;
    int second = 0;
    int third = 0;
    for (int dy = 0; dy < scale; ++dy) {
      const std::uint8_t* p = device_row + dy * stride + static_cast<std::size_t>(x) * scale * 4;
      for (int dx = 0; dx < scale; ++dx, p += 4) {
        first += p[0];
        second += p[1];
        third += p[2];
      }
    }
    const int weighted = first * w.first + second * w.second + third * w.third;
    out[x] = static_cast<std::uint8_t>((weighted + divisor / 2) / divisor);
  }
}

#if defined(__SSE2__)
// The weights twice over, for _mm_madd_epi16 on two pixels' channels in 16 bits (the fourth
// byte weighs nothing).
__m128i packed_weights(ByteWeights w) {
  return _mm_setr_epi16(static_cast<short>(w.first), static_cast<short>(w.second),
                        static_cast<short>(w.third), 0, static_cast<short>(w.first),
                        static_cast<short>(w.second), static_cast<short>(w.third), 0);
}

// Four pixels' weighted sums from two _mm_madd_epi16 results (each two pixels as two partial
// sums): the partial sums of each pixel added.
__m128i whole_sums(__m128i first, __m128i second) {
  const __m128 a = _mm_castsi128_ps(first);
  const __m128 b = _mm_castsi128_ps(second);
  const __m128i even = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i odd = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_add_epi32(even, odd);
}

// Scale 2, the common one, eight logical pixels at a time with SSE2 (every x86-64 has it). The
// same sums and rounding as reduce_row, which finishes the row.
void reduce_row_by_two(const std::uint8_t* device_row, std::size_t stride, ByteWeights w,
                       int width, std::uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights = packed_weights(w);
  const __m128i half = _mm_set1_epi32(1 << (kWeightBits + 1));
  const std::uint8_t* top = device_row;
  const std::uint8_t* bottom = device_row + stride;
  // Four device pixels of both rows at `at`, two logical pixels: their two weighted partial sums
  // each.
  const auto pair = [&](std::size_t at) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + at));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + at));
    // Columns summed: device pixels 0 and 1, then 2 and 3, per channel in 16 bits.
    const __m128i left = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    const __m128i right = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    // Then pixel 0 with 1 and 2 with 3: the channel sums of the two logical pixels.
    const __m128i sums =
        _mm_add_epi16(_mm_unpacklo_epi64(left, right), _mm_unpackhi_epi64(left, right));
    return _mm_madd_epi16(sums, weights);
  };
  // Four logical pixels from two pairs: each the sum of its two partial sums, rounded.
  const auto four = [&](__m128i first, __m128i second) {
    return _mm_srli_epi32(_mm_add_epi32(whole_sums(first, second), half), kWeightBits + 2);
  };
  // An address is only computed, never read: past the end of the copy it is just not fetched.
  const auto ahead = [](const std::uint8_t* p) {
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(p) + 512),
                 _MM_HINT_T0);
  };
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const std::size_t at = static_cast<std::size_t>(x) * 8;
    // The copy is read once, two rows at a time; asking for the bytes a few iterations ahead
    // took about a tenth off (the hardware's own prefetch does not run as far ahead).
    ahead(top + at);
    ahead(bottom + at);
    const __m128i low = four(pair(at), pair(at + 16));
    const __m128i high = four(pair(at + 32), pair(at + 48));
    const __m128i words = _mm_packs_epi32(low, high);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
  }
  reduce_row(device_row, stride, 2, w, x, width, out);
}

// Any other whole scale: first each device column's `scale` rows, weighted, four pixels at a time
// into `columns`; then each logical pixel the sum of its `scale` columns, rounded as reduce_row.
void reduce_row_by_columns(const std::uint8_t* device_row, std::size_t stride, int scale,
                           ByteWeights w, int width, std::vector<int>& columns,
                           std::uint8_t* out) {
  const int device_width = width * scale;
  columns.resize(static_cast<std::size_t>(device_width));
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights = packed_weights(w);
  int x = 0;
  for (; x + 4 <= device_width; x += 4) {
    __m128i left = zero;
    __m128i right = zero;
    for (int dy = 0; dy < scale; ++dy) {
      const std::uint8_t* p = device_row + dy * stride + static_cast<std::size_t>(x) * 4;
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      left = _mm_add_epi16(left, _mm_unpacklo_epi8(a, zero));
      right = _mm_add_epi16(right, _mm_unpackhi_epi8(a, zero));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(columns.data() + x),
                     whole_sums(_mm_madd_epi16(left, weights), _mm_madd_epi16(right, weights)));
  }
  for (; x < device_width; ++x) {
    int sum = 0;
    for (int dy = 0; dy < scale; ++dy) {
      const std::uint8_t* p = device_row + dy * stride + static_cast<std::size_t>(x) * 4;
      sum += p[0] * w.first + p[1] * w.second + p[2] * w.third;
    }
    columns[static_cast<std::size_t>(x)] = sum;
  }
  const int divisor = scale * scale << kWeightBits;
  for (int lx = 0; lx < width; ++lx) {
    int sum = 0;
    for (int dx = 0; dx < scale; ++dx) sum += columns[static_cast<std::size_t>(lx * scale + dx)];
    out[lx] = static_cast<std::uint8_t>((sum + divisor / 2) / divisor);
  }
}
#endif

// The frame reduced by a whole number in both directions into `out` (its size).
void reduce_whole(const std::uint8_t* bytes, std::size_t stride, int scale, ByteOrder order,
                  cv::Mat& out) {
  const ByteWeights w = weights_for(order);
  [[maybe_unused]] std::vector<int> columns;
  for (int row = 0; row < out.rows; ++row) {
    const std::uint8_t* device_row = bytes + static_cast<std::size_t>(row) * scale * stride;
    std::uint8_t* into = out.ptr<std::uint8_t>(row);
#if defined(__SSE2__)
    if (scale == 2) {
      reduce_row_by_two(device_row, stride, w, out.cols, into);
    } else {
      reduce_row_by_columns(device_row, stride, scale, w, out.cols, columns, into);
    }
#else
    reduce_row(device_row, stride, scale, w, 0, out.cols, into);
#endif
  }
}

// Turns an image in the buffer's orientation upright into `out` (see upright_capture for the
// transforms: the buffer is the upright image turned counter-clockwise, mirrored for 4 to 7).
void turn_upright(const cv::Mat& in, int transform, cv::Mat& out) {
  switch (transform) {
    case 1: cv::rotate(in, out, cv::ROTATE_90_CLOCKWISE); break;
    case 2: cv::rotate(in, out, cv::ROTATE_180); break;
    case 3: cv::rotate(in, out, cv::ROTATE_90_COUNTERCLOCKWISE); break;
    case 4: cv::flip(in, out, 1); break;
    case 5: cv::transpose(in, out); break;
    case 6: cv::flip(in, out, 0); break;
    case 7: {
      cv::Mat turned;
      cv::transpose(in, turned);
      cv::flip(turned, out, -1);
      break;
    }
    default: in.copyTo(out); break;
  }
}

}  // namespace

GreyImage grey_at_logical_size(const CopiedFrame& frame, int logical_width, int logical_height,
                               std::vector<std::uint8_t> memory) {
  if (frame.width <= 0 || frame.height <= 0 || logical_width <= 0 || logical_height <= 0 ||
      frame.stride < static_cast<std::size_t>(frame.width) * 4 ||
      frame.stride * static_cast<std::size_t>(frame.height - 1) +
              static_cast<std::size_t>(frame.width) * 4 >
          frame.bytes.size()) {
    return {};
  }
  // A logical size far beyond the frame's is nonsense from the compositor (a scale below a
  // quarter): it would only make an image of that size out of nothing.
  if (std::int64_t{logical_width} * logical_height >
      std::int64_t{frame.width} * frame.height * 16) {
    return {};
  }
  // The daemon's one thread does the work; OpenCV's pool would only compete with it.
  cv::setNumThreads(0);
  const int transform = frame.transform >= 0 && frame.transform <= 7 ? frame.transform : 0;
  const bool quarter = transform % 2 == 1;
  // The reduced image is first made in the buffer's own orientation.
  const int width = quarter ? logical_height : logical_width;
  const int height = quarter ? logical_width : logical_height;
  const int code = frame.order == ByteOrder::Bgrx ? cv::COLOR_BGRA2GRAY : cv::COLOR_RGBA2GRAY;
  const cv::Mat source(frame.height, frame.width, CV_8UC4,
                       const_cast<std::uint8_t*>(frame.bytes.data()), frame.stride);

  memory.resize(static_cast<std::size_t>(logical_width) * logical_height);
  cv::Mat out(logical_height, logical_width, CV_8UC1, memory.data());
  const bool direct = transform == 0 && !frame.y_invert;
  cv::Mat reduced = direct ? out : cv::Mat(height, width, CV_8UC1);

  if (width == frame.width && height == frame.height) {
    cv::cvtColor(source, reduced, code);
  } else if (frame.width % width == 0 && frame.height % height == 0 &&
             frame.width / width == frame.height / height && frame.width / width <= kMaxWhole) {
    reduce_whole(frame.bytes.data(), frame.stride, frame.width / width, frame.order, reduced);
  } else {
    cv::Mat grey;
    cv::cvtColor(source, grey, code);
    cv::resize(grey, reduced, reduced.size(), 0, 0, cv::INTER_AREA);
  }

  if (!direct) {
    cv::Mat upright_rows;
    if (frame.y_invert) {
      cv::flip(reduced, upright_rows, 0);
    } else {
      upright_rows = reduced;
    }
    turn_upright(upright_rows, transform, out);
  }
  // The operations above write into `out` where it already has their size and type; a copy
  // guards against one that made its own.
  if (out.data != memory.data()) {
    cv::Mat into(logical_height, logical_width, CV_8UC1, memory.data());
    out.copyTo(into);
  }
  return GreyImage{std::move(memory), logical_width, logical_height};
}

}  // namespace tarvik::vision
